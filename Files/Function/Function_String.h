// String building shared by the builtins that make text out of a format and values.
#pragma once

#include <cstdint>

struct StringBuilder;

// Appends the format to out with every placeholder "{i}" (i a decimal index without leading zeros,
// 0 <= i < count) replaced by texts[i]. "{{" and "}}" outside a placeholder become one brace; any
// other brace, and a placeholder whose index is count or more, is copied unchanged. With no texts
// the format is appended as it is, doubled braces included. Null texts count as "".
void String_FormatPlaceholders(StringBuilder* out, const char* format, const char* const* texts,
                               int32_t count);
