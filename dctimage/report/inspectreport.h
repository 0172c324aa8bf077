// A JPEG file's inspection and one stored block, in the suite's French
// and as JSON, from what the markers and the analysis found.
#pragma once

#include <string>

#include "jpegmarkers.h"
#include "stored.h"

// One block as the file stores it (stored.h), as text and as JSON.
std::string storedBlockText(const StoredBlock& w, const std::string& file, const JpegInspection& j);
std::string storedBlockJson(const StoredBlock& w, const std::string& file, const JpegInspection& j);

// The inspection in the suite's French, and as one JSON object.
std::string inspectionText(const JpegInspection& j, const std::string& name);

// A frame's process in words: "séquentiel de base (baseline)", ...
std::string processText(JpegProcess process);
// What a segment says, in words: "table 0, table 1" for a DQT, ...
std::string segmentDetail(const JpegSegment& segment);
std::string inspectionJson(const JpegInspection& j, const std::string& name);
