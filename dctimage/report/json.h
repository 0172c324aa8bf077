// JSON as dctimage writes it, in one way: nlohmann's writer with the keys
// in the order given (ordered_json), every double written so that it reads
// back as the same double, and bytes that are not UTF-8 replaced by U+FFFD.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

using Json = nlohmann::ordered_json;

// j on one line, without a newline.
inline std::string jsonText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A PSNR, or null for none (a negative value: identical pictures).
inline Json psnrJson(double psnr) { return psnr < 0 ? Json(nullptr) : Json(psnr); }
