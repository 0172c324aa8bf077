// The suite's words for what the layers below say as data (failure.h's
// Said): a French sentence for each code, its values put in their places.
#pragma once

#include <string>
#include <vector>

#include "failure.h"

// The sentence s in French: its code's words, each {k} replaced by the
// words of its value k.
std::string wordsOf(const Said& s);
std::vector<std::string> wordsOf(const std::vector<Said>& all);
// A failure's message, as standard error and the API print it (printable).
std::string messageOf(const Failure& f);
