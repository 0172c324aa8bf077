// The catalogue of the sentences that the readers and writers of files say
// (words.h): one French sentence a code, {k} for its value k.
#include "words.h"

#include <cstddef>

namespace {

const char* sentence(Say say) {
    switch (say) {
        case Say::text: return "";
        case Say::named: return "{0}\u00a0: {1}";
        // Picture files
        case Say::zeroSize: return "largeur ou hauteur nulle ({0} × {1})";
        case Say::tooLarge: return "image trop grande ({0} × {1} pixels, au plus {2} pixels)";
        case Say::blankRun: return "plus de 1 Mio de blancs ou de commentaires d'affilée";
        case Say::tooManyDigits: return "{0} de plus de {1} chiffres";
        case Say::pnmExpected: return "en-tête {0} invalide\u00a0: {1} attendu";
        case Say::pnmField: return "en-tête {0} invalide\u00a0: {1}";
        case Say::pnmAfter: return "en-tête {0} invalide après la {1}";
        case Say::fieldWidth: return "largeur";
        case Say::fieldHeight: return "hauteur";
        case Say::fieldMaxval: return "valeur maximale";
        case Say::maxvalRange: return "valeur maximale {0}\u00a0: elle va de 1 à 65\u202f535";
        case Say::truncatedFor: return "données tronquées\u00a0: {0} octets pour {1} {2}";
        case Say::truncatedOf: return "données tronquées\u00a0: {0} {1} sur {2}";
        case Say::unitPixels: return "pixels";
        case Say::unitSamples: return "échantillons";
        case Say::sampleTooLarge: return "échantillon {0} supérieur à la valeur maximale {1}";
        case Say::sampleNumber: return "échantillon {0}";
        case Say::sampleWord: return "échantillon";
        case Say::notANumber: return "{0}\u00a0: pas un nombre ({1})";
        case Say::notANumberAfter: return "{0}\u00a0: pas un nombre ({1} après ses chiffres)";
        case Say::shownEnd: return "la fin du fichier";
        case Say::shownByte: return "l'octet 0x{0}";
        case Say::shownChar: return "«\u202f{0}\u202f»";
        case Say::cannotRead: return "lecture impossible ({0})";
        case Say::fileOver256: return "fichier de plus de 256 Mio";
        case Say::tableOver1M: return "plus de 1 Mio\u00a0: ce n'est pas une table de 64 nombres";
        case Say::tokenTooLong: return "«\u202f{0}…\u202f» n'est pas un entier (nombre {1} du fichier, plus de {2} caractères)";
        case Say::notAnInteger: return "«\u202f{0}\u202f» n'est pas un entier (nombre {1} du fichier)";
        case Say::outOfRange: return "{0} n'est pas entre {1} et {2} (nombre {3} du fichier)";
        case Say::over64: return "plus de 64 nombres (il en faut 64, 8 lignes de 8)";
        case Say::fewNumbers: return "{0} nombres au lieu de 64";
        case Say::pngNoMemory: return "mémoire insuffisante pour libpng";
        case Say::pngUnreadable: return "PNG illisible\u00a0: fichier abîmé ou tronqué (libpng\u00a0: {0})";
        case Say::pngUnexpected: return "PNG illisible\u00a0: format inattendu";
        case Say::unknownFormat: return "format inconnu (ni PNG, ni JPEG, ni PGM P5/P2, ni PPM P6/P3, ni table .txt)";
        case Say::emptyFile: return "fichier vide";
        case Say::pngWriteFailed: return "écriture impossible (PNG\u00a0: {0})";
        // Scan scripts
        // The causes of failed system calls
        case Say::causeNoEntry: return "fichier ou dossier introuvable";
        case Say::causeNoSpace: return "plus de place sur le disque";
        case Say::causeDenied: return "permission refusée";
        case Say::causeIsDirectory: return "c'est un dossier";
        case Say::causeNotDirectory: return "un élément du chemin n'est pas un dossier";
        case Say::causeReadOnly: return "système de fichiers en lecture seule";
        case Say::causeQuota: return "quota dépassé";
        case Say::causePipe: return "le lecteur a fermé le tube";
        case Say::causeLinks: return "trop de liens symboliques";
        case Say::causeLongName: return "nom de fichier trop long";
        case Say::causeFileSize: return "fichier plus grand que la taille permise, ulimit -f";
        case Say::causeAddressInUse: return "déjà pris";
        case Say::causeTooManyFiles: return "trop de fichiers ouverts";
        // Scan scripts
        case Say::scanAt: return "passe {0}\u00a0: {1}";
        case Say::scriptNoScan: return "aucune passe";
        case Say::scriptComponentCount: return "de 1 à 4 composantes";
        case Say::scriptNoComponent: return "la composante {0} n'existe pas (l'image a les composantes 0 à {2})";
        case Say::scriptNoComponentOne: return "la composante {0} n'existe pas (l'image n'a que la composante 0)";
        case Say::scriptComponentOrder: return "les composantes vont en ordre croissant";
        case Say::scriptSequentialBands:
            return "un script séquentiel (sa première passe porte 0-63) n'a que des passes 0-63, 0, 0";
        case Say::scriptComponentSent: return "la composante {0} est déjà envoyée";
        case Say::scriptBand: return "il faut 0 ≤ Ss ≤ Se ≤ 63";
        case Say::scriptBits: return "Ah et Al vont de 0 à 10";
        case Say::scriptDcApart: return "le DC (0) et les AC (1 à 63) vont dans des passes distinctes";
        case Say::scriptAcAlone: return "une passe d'AC n'a qu'une composante";
        case Say::scriptAcBeforeDc: return "les AC de la composante {0} avant son DC";
        case Say::scriptNotSentYet:
            return "le coefficient {0} de la composante {1} n'a pas encore été envoyé\u00a0: Ah doit valoir 0";
        case Say::scriptSentTo:
            return "le coefficient {0} de la composante {1} a été envoyé jusqu'au bit {2}\u00a0: il faut Ah = {2} "
                   "et Al = Ah - 1";
        case Say::scriptNoDc: return "la composante {0} n'a pas de passe de DC";
        case Say::scriptNotSent: return "la composante {0} n'est pas envoyée";
        case Say::tooManyScriptScans: return "plus de {0} passes";
        case Say::tooManyScriptComponents: return "plus de 4 composantes";
        case Say::scriptForm: return "forme attendue\u00a0: composantes: Ss-Se, Ah, Al;";
        case Say::scriptOther: return "autre chose que des nombres, «\u202f:\u202f», «\u202f;\u202f» et des séparateurs";
        // JPEG markers
        case Say::notJpeg: return "ce n'est pas un fichier JPEG (pas de marqueur SOI)";
        case Say::refusedAt: return "{0} à la position {1}\u00a0: {2}";
        case Say::segmentShort: return "segment {0} trop court à la position {1}";
        case Say::byteNotMarker: return "octet 0x{0} à la position {1} au lieu d'un marqueur";
        case Say::truncatedNoMarker: return "fichier tronqué\u00a0: {0} octets sans marqueur après la position {1}";
        case Say::extraneous: return "{0} octets en trop entre deux segments, de la position {1} au marqueur suivant";
        case Say::truncatedAfter: return "fichier tronqué après la position {0}";
        case Say::segmentTruncated: return "segment {0} tronqué à la position {1}";
        case Say::segmentLength: return "segment {0} de longueur {1} à la position {2}\u00a0: hors du fichier";
        case Say::jpegLs:
            return "trame JPEG-LS (ISO/CEI 14495, sans DCT)\u00a0: un autre codage, que ni libjpeg ni dctimage ne lisent";
        case Say::scanDataTruncated: return "données de la passe tronquées (pas de marqueur après elles)";
        case Say::noEoi: return "pas de marqueur EOI\u00a0: fichier tronqué";
        case Say::secondFrame: return "une deuxième trame\u00a0: un fichier n'en a qu'une";
        case Say::componentCount: return "{0} composantes\u00a0: libjpeg en lit de 1 à 10";
        case Say::zeroWidth: return "largeur nulle";
        case Say::zeroHeight: return "hauteur nulle (elle viendrait d'un segment DNL, que libjpeg ne lit pas)";
        case Say::samplingFactors:
            return "facteurs d'échantillonnage {0}\u00a0×\u00a0{1} de la composante {2}\u00a0: il les faut de 1 à 4";
        case Say::quantTruncated: return "table de quantification tronquée à la position {0}";
        case Say::quantId: return "table de quantification {0}\u00a0: les tables vont de 0 à 3";
        case Say::huffTruncated: return "table de Huffman tronquée à la position {0}";
        case Say::huffClass: return "table de Huffman {0}\u00a0: classe 0 ou 1, indice de 0 à 3";
        case Say::huffSymbols: return "table de Huffman {0}\u00a0: plus de 256 symboles";
        case Say::huffOverflow: return "table de Huffman {0}\u00a0: ses codes de {1} bits débordent";
        case Say::huffDcCategory: return "table de Huffman {0}\u00a0: une catégorie de DC au-delà de 15";
        case Say::scanBeforeFrame: return "une passe avant la trame (SOF)";
        case Say::scanComponents: return "{0} composantes dans la passe\u00a0: il en faut de 1 à 4";
        case Say::scanAfterWholeScan:
            return "passe {0} après une première passe de toutes les composantes, qui finit l'image (libjpeg\u00a0: "
                   "«\u202fDidn't expect more than one scan\u202f»)";
        case Say::badProgressive:
            return "paramètres progressifs invalides dans la passe {0}\u00a0: Ss={1} Se={2} Ah={3} Al={4}";
        case Say::acBeforeDc:
            return "passes progressives incohérentes\u00a0: la passe {0} envoie des AC de la composante {1} avant son DC";
        case Say::progressionOrder:
            return "passes progressives incohérentes\u00a0: la passe {0} reprend le coefficient {2} de la composante {1} "
                   "au bit Ah={3}, où Ah={4} est attendu";
        case Say::noFrame: return "pas de trame (SOF)";
        case Say::zeroStepNote:
            return "la table de quantification {0} a un pas nul\u00a0: la norme l'interdit (un pas va de 1 à 255, ou à "
                   "65\u202f535 sur 16 bits), libjpeg la lit (le coefficient à cette place vaut alors 0)";
        case Say::sixteenBitNote:
            return "la table de quantification {0} est sur 16 bits pour des échantillons de 8 bits\u00a0: la norme ne le "
                   "permet pas, libjpeg la lit (cjpeg en écrit de telles sous la qualité 24)";
        case Say::tooManyScansProgressive: return "JPEG progressif de {0} passes\u00a0: plus de {1} sont refusées";
        case Say::tooManyScansSequential: return "JPEG séquentiel de {0} passes\u00a0: plus de {1} sont refusées";
        case Say::tooManyScanBlocks: return "{0} passes sur {1} blocs\u00a0: plus de {2} blocs lus en tout sont refusés";
        // libjpeg's messages, as dctimage says them
        case Say::jpegEof: return "le fichier s'arrête avant la fin de l'image";
        case Say::hitMarker: return "données codées interrompues par un marqueur";
        case Say::badHuffCode: return "code de Huffman invalide dans les données";
        case Say::badHuffTable: return "table de Huffman invalide";
        case Say::noHuffTable: return "table de Huffman absente";
        case Say::noQuantTable: return "table de quantification absente";
        case Say::sofDuplicate: return "deux segments SOF";
        case Say::sosNoSof: return "une passe (SOS) avant la trame (SOF)";
        case Say::emptyImage: return "image vide (hauteur 0)";
        case Say::badSampling: return "facteurs d'échantillonnage invalides";
        case Say::tooManyComponents: return "trop de composantes";
        case Say::badLength: return "longueur de segment invalide";
        case Say::badProgression: return "passes progressives incohérentes";
        case Say::extraneousData: return "octets en trop entre deux segments";
        case Say::imageTooBig: return "image trop grande pour libjpeg";
        case Say::badDctCoef: return "coefficient hors limites";
        case Say::noSoi: return "pas de marqueur SOI au début";
        case Say::notSequential: return "paramètres de passe invalides pour un JPEG séquentiel";
        case Say::unknownMarker: return "marqueur inconnu";
        case Say::sofNoSos: return "aucune passe (pas de segment SOS) avant la fin";
        case Say::badComponentId: return "une passe nomme une composante que la trame n'a pas, ou deux fois la même";
        case Say::noImage: return "aucune image dans le fichier";
        case Say::soiDuplicate: return "deux marqueurs SOI";
        case Say::mustResync: return "marqueur de reprise (RST) inattendu";
        // JPEG files
        case Say::jpegUnreadableWhy: return "JPEG illisible\u00a0: {0} (libjpeg\u00a0: {1})";
        case Say::jpegUnreadableLibjpeg: return "JPEG illisible (libjpeg\u00a0: {0})";
        case Say::jpegWarningWhy: return "{0} («\u202f{1}\u202f»)";
        case Say::jpegWarningQuoted: return "«\u202f{0}\u202f»";
        case Say::jpegWriteFailed: return "écriture impossible (JPEG\u00a0: {0})";
        case Say::jpegUnreadable: return "JPEG illisible ({0})";
        case Say::lossless: return "JPEG sans perte (lossless)\u00a0: non pris en charge";
        case Say::precision: return "JPEG de {0} bits par échantillon\u00a0: seuls ceux de 8 bits sont lus";
        case Say::zeroStepRefused:
            return "un pas nul dans la table de quantification {0}\u00a0: la norme l'interdit (libjpeg le lit, --inspect "
                   "décrit le fichier)";
        case Say::cmyk: return "JPEG CMYK ou YCCK\u00a0: non pris en charge (seuls le gris, YCbCr et RGB sont lus)";
        case Say::damagedCopy: return "le .jpg abîmé (l'octet {0} changé)";
        // The walks of a JPEG file's scans and blocks
        case Say::blockNotInFile: return "le bloc {0},{1} n'y a pas les bits du codage";
        case Say::uncheckedArithmetic: return "codage arithmétique\u00a0: dctimage ne code que par Huffman";
        case Say::uncheckedLossless: return "JPEG sans perte\u00a0: il n'a pas de coefficients de DCT";
        case Say::uncheckedPixels: return "image de plus de {0} pixels, qui n'est pas décodée";
        case Say::uncheckedPrecision:
            return "échantillons de {0} bits\u00a0: ses passes sont lues, dctimage ne code que ceux de 8";
        case Say::fileHasOneComponent: return "--component {0}\u00a0: le fichier n'a que {1} composante";
        case Say::fileHasComponents: return "--component {0}\u00a0: le fichier n'a que {1} composantes";
        case Say::explainPixels:
            return "--explain\u00a0: l'image du fichier dépasse {0} pixels, ses coefficients ne sont pas lus";
        case Say::explainPrecision:
            return "--explain\u00a0: les coefficients d'un fichier de {0} bits qui n'est pas codé par Huffman ne se "
                   "lisent pas ici";
        case Say::explainComponent: return "--explain\u00a0: libjpeg ne lit pas cette composante";
        case Say::outsideComponent:
            return "--explain {0},{1}\u00a0: hors de la composante {2}, qui a {3} × {4} blocs (de 0,0 à {5},{6})";
        case Say::storedTableMissing: return "une table de Huffman de la passe manque";
        case Say::storedNoCode: return "un symbole du bloc n'a pas de mot de code dans la table du fichier";
        case Say::storedNoScan: return "aucune passe ne code cette composante";
        case Say::walkDataEnds: return "les données s'arrêtent avant la fin des blocs";
        case Say::walkNoCode: return "un code que les tables de la passe n'ont pas";
        case Say::walkNoRestart: return "le marqueur RST{0} attendu manque";
        case Say::walkFault: return "passe {0}\u00a0: {1} (à la position {2})";
        case Say::walkNoComponent: return "une composante que la trame n'a pas";
        case Say::walkNoTable: return "la table de Huffman {0} {1} manque";
        case Say::walkBadScan: return "Ss {0}, Se {1}, Ah {2}, Al {3}\u00a0: une passe progressive que libjpeg refuse";
        case Say::walkDcCategory: return "une catégorie de DC au-delà de 15";
        case Say::walkRefinementSize: return "un terme de taille {0} dans une passe de raffinement";
        case Say::walkArithmetic: return "les passes d'un fichier à codage arithmétique ne se lisent pas ici";
        // The lab's API
        case Say::labClientGone: return "client parti\u00a0: calcul interrompu";
        case Say::noMemory: return "mémoire insuffisante";
        case Say::labPicturesFull:
            return "plus de place pour les images envoyées\u00a0: la mémoire du laboratoire est pleine";
        case Say::labBodyTooLarge: return "corps trop grand pour la mémoire du laboratoire";
        case Say::labUnknownPath: return "chemin inconnu\u00a0: {0}";
        case Say::labNameLength: return "name\u00a0: de 1 à 255 octets";
        case Say::labNoPicture: return "picture\u00a0: manquant (l'id de /api/pictures)";
        case Say::labUnknownPicture: return "picture {0}\u00a0: image inconnue";
        case Say::labNotJpeg: return "ce n'est pas un fichier JPEG";
        case Say::labFlagForm: return "«\u202f{0}\u202f»\u00a0: attendu 1 ou 0";
        case Say::labColourForm: return "«\u202f{0}\u202f»\u00a0: attendu grey, 444, 422, 420, 440, 411 ou 410";
        case Say::labDamageForm: return "«\u202f{0}\u202f»\u00a0: attendu OCTET,VALEUR (VALEUR de 0 à 255)";
        case Say::labKindForm:
            return "«\u202f{0}\u202f»\u00a0: attendu original, rebuilt, error, bits, decoded, scan, scan-error, Y, Cb, Cr ou basis";
        case Say::labPictureTooLarge: return "trop grande pour la mémoire du laboratoire ({0} × {1} pixels)";
        // The engine's own
        case Say::damageOutside: return "--damage {0},{1}\u00a0: le fichier a {2} octets (de 0 à {3})";
        case Say::scanOutside: return "scan {0}\u00a0: le fichier a {1} passes";
        case Say::tooMuchWork:
            return "trop de calcul pour une requête\u00a0: {0} passes de {1} blocs, au plus {2} blocs en tout";
        case Say::outsidePixels: return "{0} {1}\u00a0: hors de l'image, qui a {2} × {3} pixels";
        case Say::outsideBlocks: return "{0} {1}\u00a0: hors de l'image, qui a {2} × {3} blocs (de 0,0 à {4},{5})";
        case Say::plotTitleStandard: return "Débit et distorsion\u00a0: {0}{1}, qualités de la norme {2} à {3}";
        case Say::plotTitle: return "Débit et distorsion\u00a0: {0}{1}, qualités {2} à {3}";
        case Say::plotColour: return ", couleur {0}";
        case Say::libjpegSideLimit: return "image trop grande pour libjpeg (au plus 65\u202f500 pixels de côté)";
        case Say::damagedFile: return "{0}\u00a0: fichier endommagé{1}\u00a0: {2}";
        case Say::nearByte: return ", vers l'octet {0}";
        case Say::damagedNoBlocks: return "{0}\u202f; ses blocs ne sont pas lus";
        case Say::damagedNoBitmap: return "{0}\u202f; pas de carte des bits";
        case Say::bitmapOneScan:
            return "--bitmap\u00a0: seulement pour un fichier séquentiel codé par Huffman en une seule passe";
        case Say::noQuantTableNumber: return "pas de table de quantification {0}";
        // The engine's checks of a request
        case Say::reqOneStdout: return "une seule sortie peut aller sur la sortie standard (-)";
        case Say::reqStdoutAlone:
            return "-o - (ou une autre sortie sur -) ne se combine pas avec --json, --block, --explain ou --sweep";
        case Say::reqPlotSweep: return "--plot demande --sweep A:B";
        case Say::reqPlotLog: return "--plot-log demande --plot FICHIER";
        case Say::reqStepsOr: return "--steps et {0} s'excluent\u00a0: les pas viennent de l'un ou de l'autre";
        case Say::reqSweepVaries: return "{0} et --sweep s'excluent\u00a0: la série de qualités fait varier -q";
        case Say::reqOneOfThree: return "--block, --explain et --sweep s'excluent\u00a0: un seul des trois à la fois";
        case Say::reqPixelAlone: return "--pixel montre un pixel de l'image\u00a0: il ne se combine qu'avec --json";
        case Say::reqStandardQuality: return "-q {0}\u00a0: avec --standard, la qualité va de {1} à {2}";
        case Say::reqFourthComponent:
            return "--component K\u00a0: seul un fichier JPEG de quatre composantes (CMYK, YCCK) en a une quatrième\u202f; "
                   "elle se lit avec --inspect";
        case Say::reqNeedsColour: return "{0} demande --colour 444, 422, 420, 440, 411 ou 410";
        case Say::reqComponentColour: return "--component {0} demande --colour 444, 422, 420, 440, 411 ou 410 (ou --inspect)";
        case Say::reqTableGrey: return "un bloc .txt est en gris\u202f; --colour demande une image (PNG, PPM, PGM)";
        case Say::reqComponentBlock: return "--component demande --block ou --explain";
        case Say::reqNeedsExplain: return "{0} demande --explain X,Y (et une image à coder)";
        case Say::reqDamage:
            return "--damage demande --decoded FICHIER (le .jpg abîmé décodé) ou --jpeg FICHIER (le .jpg abîmé)";
        case Say::reqTableInspect: return "--table demande --inspect";
        case Say::reqRestartAlone:
            return "--restart code le fichier avec des marqueurs de reprise\u00a0: il ne se combine pas avec --sweep, "
                   "--block ni --inspect";
        case Say::reqBitmapFile: return "--bitmap -\u00a0: la carte des bits va dans un fichier";
        case Say::reqNeedsCoding: return "{0} demande un codage\u00a0: il ne se combine pas avec --block ni --sweep";
        case Say::reqOptimizeBlock: return "--optimize demande un codage\u00a0: il ne se combine pas avec --block";
        case Say::reqScansSweep:
            return "{0} code le fichier en plusieurs passes\u00a0: il ne se combine pas avec --sweep (la courbe du codage "
                   "séquentiel vaut pour les mêmes coefficients\u202f; le .jpg se lit passe par passe avec --inspect)";
        case Say::reqScanPictures: return "--scan-pictures demande --progressive ou --scans FICHIER";
        case Say::reqInspectAlone:
            return "--inspect lit le fichier sans le coder\u00a0: il ne se combine qu'avec --json, --table, --explain, "
                   "--component et --bitmap";
        case Say::reqTableExplain: return "--table et --explain s'excluent";
        case Say::reqInspectFile: return "--inspect demande un fichier JPEG";
        case Say::reqNoInput: return "aucune image en entrée (dctimage --help pour l'aide)";
        case Say::reqNeedInput: return "ces options demandent une image en entrée";
        case Say::reqCrop: return "--crop\u00a0: la région va de X,Y sur W\u00a0×\u00a0H pixels, W et H au moins 1";
        case Say::reqCropOutput:
            return "--crop et --scale demandent une image en sortie (-o, --diff, --decoded, --planes, --bitmap ou "
                   "--scan-pictures)";
        case Say::reqSweepRange: return "--sweep {0}:{1}\u00a0: il faut {2} ≤ A ≤ B ≤ {3}";
        case Say::reqWholeNumber: return "«\u202f{0}\u202f» n'est pas un entier de {1} à {2}";
        case Say::reqSamplingName: return "«\u202f{0}\u202f»\u00a0: attendu 444, 422, 420, 440, 411 ou 410";
        case Say::reqComponentName: return "«\u202f{0}\u202f»\u00a0: attendu Y, Cb, Cr ou K";
        case Say::reqRestartForm: return "«\u202f{0}\u202f»\u00a0: attendu N (rangées de MCU) ou NB (MCU), N de 1 à 65\u202f535";
        case Say::codingRunCut:
            return "le fichier finit là une suite de fins de bande (EOBn) que le codeur de dctimage poursuit au bloc "
                   "suivant, dont la bande est toute nulle";
        case Say::codingRunTooLong:
            return "le fichier poursuit une suite de fins de bande que le codeur de dctimage envoie là, plus de "
                   "937 bits de correction attendant avec elle";
        case Say::codingZrlBeforeEnd:
            return "le fichier écrit des ZRL (16 zéros) juste avant la fin du bloc, où le codeur de dctimage n'écrit "
                   "que la fin de bloc";
        case Say::codingPastBand: return "le fichier écrit une suite de zéros qui passe la fin de la bande";
        case Say::codingDcRange: return "le fichier écrit un DC qui sort de 16 bits";
        case Say::codingOtherCode:
            return "le fichier écrit un symbole sous un autre code que celui que le codeur de dctimage lui donne (la "
                   "table le nomme deux fois)";
        case Say::codingPadding:
            return "le fichier complète le dernier octet d'un intervalle par d'autres bits que des 1, que le codeur "
                   "de dctimage y met";
        case Say::codingBlockAt: return "passe {0}, bloc {1},{2} de la composante {3}, à l'octet {4}";
        case Say::codingByteAt: return "passe {0}, octet {1}";
        case Say::skipped: return "{0}\u00a0: sautés, comme un décodeur les saute";
    }
    return "";
}

}  // namespace

// Builds the sentence in one left-to-right pass, calling itself for each value, so that values may
// nest to any depth. The recursion ends at a plain text or at a pattern without marks. What a
// value yields goes straight to the output and is not scanned again, so braces inside it stay as
// they are.
std::string wordsOf(const Said& s) {
    // Plain text is returned untouched, before any pattern is looked up: a file named "{0}.png"
    // keeps its name.
    if (s.say == Say::text) return s.text;
    // The sentence, each "{k}" (one digit) replaced by value k's words.
    const std::string pattern = sentence(s.say);
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // The length test comes before the reads at i + 1 and i + 2, which keeps them inside the
        // pattern. Only one digit between braces counts, so a pattern can name ten values at most,
        // and "{10}" or a lone "{" is copied as ordinary text.
        if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' && pattern[i + 1] >= '0' &&
            pattern[i + 1] <= '9') {
            const auto k = static_cast<std::size_t>(pattern[i + 1] - '0');
            // A mark without a value adds nothing: named with a single value "x" gives "x : ".
            // Values that no mark names are dropped silently.
            if (k < s.values.size()) out += wordsOf(s.values[k]);
            // With the loop's own ++i this passes the three characters of the mark: from a "{" at
            // 4, i becomes 6 and the next turn reads 7.
            i += 2;
        } else {
            // Copying byte by byte keeps accented letters whole, since in UTF-8 no byte of a
            // multibyte character equals "{".
            out += pattern[i];
        }
    }
    return out;
}

// One string per element, in the same order and not joined; an empty list gives an empty list.
std::vector<std::string> wordsOf(const std::vector<Said>& all) {
    std::vector<std::string> out;
    out.reserve(all.size());
    for (const Said& s : all) out.push_back(wordsOf(s));
    return out;
}

// printable is applied once, to the finished sentence, so it covers the inserted values as well as
// the pattern. Neither wordsOf applies it, so code that prints their result directly has to do so
// itself.
std::string messageOf(const Failure& f) { return printable(wordsOf(f.said)); }
