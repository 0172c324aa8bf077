// How dctimage fails: one line for standard error and an exit status; and
// what the layers below the report have to say, as data (Said), which the
// report puts in words (report/words.h).
#pragma once

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "text.h"

// Exit status 2: the command line was wrong (an unknown option, a value out
// of range, a block outside the picture, no input).
constexpr int usageStatus = 2;
// Exit status 1: everything else (a file that cannot be read or written).
constexpr int failureStatus = 1;

// Text made fit for a terminal and a C string: control bytes (a NUL, the
// escape of a terminal sequence, from a file's content or name), the C1
// controls and any byte of no well-formed UTF-8 character shown as \xHH;
// the rest (French words) kept as it is.
std::string printable(const std::string& text);

// What a reader or a writer of files says (a refusal, a fault found, a
// remark on a file): one code a sentence, the sentence itself in
// report/words.cpp. The layers below the report speak no language; they
// name what they mean and the values it takes.
enum class Say : std::uint16_t {
    text,   // words already made (a name, digits, libjpeg's or libpng's own message)
    named,  // {0} : {1}: what {1} says, of the file or option {0}
    // Picture files
    zeroSize, tooLarge, blankRun, tooManyDigits, pnmExpected, pnmField, pnmAfter, fieldWidth, fieldHeight,
    fieldMaxval, maxvalRange, truncatedFor, truncatedOf, unitPixels, unitSamples, sampleTooLarge, sampleNumber,
    sampleWord, notANumber, notANumberAfter, shownEnd, shownByte, shownChar, cannotRead, fileOver256, tableOver1M,
    tokenTooLong, notAnInteger, outOfRange, over64, fewNumbers, pngNoMemory, pngUnreadable, pngUnexpected,
    unknownFormat, emptyFile, pngWriteFailed,
    // The causes of failed system calls (causeOf)
    causeNoEntry, causeNoSpace, causeDenied, causeIsDirectory, causeNotDirectory, causeReadOnly, causeQuota,
    causePipe, causeLinks, causeLongName, causeFileSize, causeAddressInUse, causeTooManyFiles,
    // Scan scripts
    scanAt, scriptNoComponentOne, tooManyScriptScans, tooManyScriptComponents, scriptForm, scriptOther,
    scriptNoScan, scriptComponentCount, scriptNoComponent, scriptComponentOrder, scriptSequentialBands,
    scriptComponentSent, scriptBand, scriptBits, scriptDcApart, scriptAcAlone, scriptAcBeforeDc, scriptNotSentYet,
    scriptSentTo, scriptNoDc, scriptNotSent,
    // JPEG markers
    notJpeg, refusedAt, segmentShort, byteNotMarker, truncatedNoMarker, extraneous, truncatedAfter,
    segmentTruncated, segmentLength, jpegLs, scanDataTruncated, noEoi, secondFrame, componentCount, zeroWidth,
    zeroHeight, samplingFactors, quantTruncated, quantId, huffTruncated, huffClass, huffSymbols, huffOverflow,
    huffDcCategory, scanBeforeFrame, scanComponents, badProgressive, acBeforeDc, progressionOrder, scanAfterWholeScan,
    noFrame, zeroStepNote, sixteenBitNote,
    tooManyScansProgressive, tooManyScansSequential, tooManyScanBlocks,
    // libjpeg's messages, as the suite says them
    jpegEof, hitMarker, badHuffCode, badHuffTable, noHuffTable, noQuantTable, sofDuplicate, sosNoSof, emptyImage,
    badSampling, tooManyComponents, badLength, badProgression, extraneousData, imageTooBig, badDctCoef, noSoi,
    notSequential, unknownMarker, sofNoSos, badComponentId, noImage, soiDuplicate, mustResync,
    // JPEG files
    jpegUnreadableWhy, jpegUnreadableLibjpeg, jpegWarningWhy, jpegWarningQuoted, jpegWriteFailed, jpegUnreadable,
    lossless, precision, zeroStepRefused, cmyk, skipped, damagedCopy,
    // The walks of a JPEG file's scans and blocks
    blockNotInFile, uncheckedArithmetic, uncheckedLossless, uncheckedPixels, uncheckedPrecision, fileHasOneComponent,
    fileHasComponents, explainPixels, explainPrecision, explainComponent, outsideComponent, storedTableMissing,
    storedNoCode, storedNoScan, walkDataEnds, walkNoCode, walkNoRestart, walkFault, walkNoComponent, walkNoTable,
    walkBadScan, walkDcCategory, walkRefinementSize, walkArithmetic,
    // The lab's API
    labClientGone, noMemory, labPicturesFull, labBodyTooLarge, labUnknownPath, labNameLength, labNoPicture,
    labUnknownPicture, labNotJpeg, labFlagForm, labColourForm, labDamageForm, labKindForm, labPictureTooLarge,
    // The engine's own
    damageOutside, scanOutside, tooMuchWork, outsidePixels, outsideBlocks, plotTitleStandard, plotTitle, plotColour,
    libjpegSideLimit, damagedFile, nearByte, damagedNoBlocks, damagedNoBitmap, bitmapOneScan, noQuantTableNumber,
    // The engine's checks of a request
    reqOneStdout, reqStdoutAlone, reqPlotSweep, reqPlotLog, reqStepsOr, reqSweepVaries, reqOneOfThree, reqPixelAlone,
    reqStandardQuality, reqFourthComponent, reqNeedsColour, reqComponentColour, reqTableGrey, reqComponentBlock,
    reqNeedsExplain, reqDamage, reqTableInspect, reqRestartAlone, reqBitmapFile, reqNeedsCoding, reqOptimizeBlock,
    reqScansSweep, reqScanPictures, reqInspectAlone, reqTableExplain, reqInspectFile, reqNoInput, reqNeedInput,
    reqCrop, reqCropOutput, reqSweepRange, reqWholeNumber, reqSamplingName, reqComponentName, reqRestartForm,
    // A file's coding beside the suite's coder's (JpegRecoding), and where
    codingRunCut, codingRunTooLong, codingZrlBeforeEnd, codingPastBand, codingDcRange, codingOtherCode,
    codingPadding, codingBlockAt, codingByteAt,
};

// A sentence as data: its code, and the values its words name ({0}, {1},
// ... in the catalogue), each itself a Said (words already made, or a
// sentence nested in this one).
struct Said {
    Say say = Say::text;
    std::string text;          // Say::text: the words
    std::vector<Said> values;  // the others: what they name, in order
    bool operator==(const Said&) const = default;
};

inline Said saidText(std::string words) { return Said{Say::text, std::move(words), {}}; }
inline Said asSaid(Said s) { return s; }
inline Said asSaid(std::string words) { return saidText(std::move(words)); }
inline Said asSaid(const char* words) { return saidText(words); }
// A count, grouped as every text groups numbers (262 144); an option's
// value said back as the user typed it is passed as its digits instead.
template <std::integral N>
    requires(!std::same_as<N, bool> && !std::same_as<N, char>)
Said asSaid(N n) {
    if constexpr (std::is_signed_v<N>) {
        if (n < 0) {
            // The magnitude as an unsigned value: -n overflows for the smallest n.
            std::string digits = groupedInt(0 - static_cast<std::uint64_t>(n));
            digits.insert(digits.begin(), '-');
            return saidText(std::move(digits));
        }
    }
    return saidText(groupedInt(static_cast<std::uint64_t>(n)));
}
// A sentence of code say naming values: words, whole numbers (grouped
// digits), or sentences.
template <class... V>
Said said(Say say, V&&... values) {
    return Said{say, {}, {asSaid(std::forward<V>(values))...}};
}
// What s says without the name it is said of: {1} of a Say::named, s
// itself otherwise.
Said withoutName(const Said& s);

// The message is kept printable, so that nothing read from a file can cut
// it short or reach the terminal raw. One made of words already (the
// engine's and the front ends') is what() itself; one said as data is put
// in words by the report's messageOf, and what() is only its code and
// values, for a debugger.
struct Failure : std::runtime_error {
    Failure(int exitStatus, const std::string& message)
        : std::runtime_error(printable(message)), status(exitStatus), said(saidText(what())) {}
    Failure(int exitStatus, Said s);
    int status;
    Said said;
};

// The cause of a failed system call (the C library's own words for one
// the catalogue does not name).
Said causeOf(int error);
