// Source names classified by the text from their last "." to the end,
// compared exactly (".Vob" and ".ifo2" match nothing).
#include "input/name_class.h"

namespace {

// Whether the character string s (from its last '.') equals the ASCII text.
template <typename Char>
bool suffix_is(const Char* suffix, const char* text) {
    if (!suffix) return false;
    for (; *text; ++text, ++suffix)
        if (uint32_t(*suffix) != uint32_t(uint8_t(*text))) return false;
    return *suffix == 0;
}

template <typename Char>
name_classification classify(const Char* name) {
    name_classification result{NAME_SINGLE_FILE, 0};
    if (!name) return result;
    const Char* dot = nullptr;
    for (const Char* p = name; *p; ++p)
        if (*p == Char('.')) dot = p;
    if (!dot) return result;
    result.vob = suffix_is(dot, ".vob") || suffix_is(dot, ".VOB");
    if (suffix_is(dot, ".ifo") || suffix_is(dot, ".IFO"))
        result.kind = NAME_IFO;
    else if (suffix_is(dot, ".mzl") || suffix_is(dot, ".MZL"))
        result.kind = NAME_MZL;
    return result;
}

}  // namespace

name_classification classify_name(const char* name) { return classify(name); }

name_classification classify_name_w(const uint16_t* name) { return classify(name); }
