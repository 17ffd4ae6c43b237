// Percent-escaping of URL components.
#pragma once

// A new runtime text (free with QxFree) in which every byte other than an ASCII letter, digit or one
// of "-._~" is written as "%" and two upper-case hexadecimal digits. Null for a null or empty text.
char* Url_Encode(const char* text);
