// Classification of a source name by its suffix (exact, case-sensitive).
#pragma once
#include <cstdint>

enum name_class : int32_t {
    NAME_SINGLE_FILE = 0,
    NAME_IFO = 1,
    NAME_MZL = 2,
};

struct name_classification {
    name_class kind;
    int32_t vob;  // ".vob" or ".VOB": private stream payloads carry DVD substream ids
};

name_classification classify_name(const char* name);
name_classification classify_name_w(const uint16_t* name);
