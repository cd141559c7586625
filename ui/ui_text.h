#pragma once
// Every host text exists in English and Turkish.

namespace psp {

inline const char* pick(bool turkish, const char* english, const char* turkish_text) {
    return turkish ? turkish_text : english;
}

}  // namespace psp
