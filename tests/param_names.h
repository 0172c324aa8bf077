// Readable names for parameterised test cases: the case's number and its
// input, so that a failing case names itself instead of "/3".
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

// "7_minus_17" for case 7 with input "-17": letters and digits as they are,
// a sign as a word, white space as "_", anything else as its hex code.
inline std::string paramName(std::size_t index, std::string_view text) {
    std::string name = std::to_string(index) + "_";
    for (unsigned char c : text.substr(0, 20)) {
        if (std::isalnum(c))
            name += static_cast<char>(c);
        else if (c == '-')
            name += "minus";
        else if (c == '+')
            name += "plus";
        else if (std::isspace(c))
            name += '_';
        else {
            const char* hex = "0123456789abcdef";
            name += 'x';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    return name;
}
