/*
 * Builds the escaped text byte by byte in a StringBuilder and returns a duplicate of it, so a
 * multi-byte UTF-8 character becomes several escapes.
 */
#include "Files/Base/UrlEncode.h"

#include "Files/Value/Code_String.h"
#include "Files/Value/StringBuilder.h"

namespace {
bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}
} // namespace

char* Url_Encode(const char* text) {
    if (text == nullptr || text[0] == '\0') return nullptr;
    StringBuilder out;
    // Reading unsigned bytes keeps values from 0x80 up positive: 0xE9 gives "%E9", not a
    // sign-extended "%FFFFFFE9".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (Unreserved(*p)) {
            StringBuilder_AppendFormat(&out, "%c", *p);
        } else {
            StringBuilder_AppendFormat(&out, "%%%02X", unsigned(*p));
        }
    }
    return QxStrDup(out.Text());
}
