// The stream form of a text, shared by String and the VARIANT form. Internal to platform/core.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/stream.h"

// int32 count of UTF-16 code units (-1 for a null text when isNull), then the units little-endian.
HRESULT KbWriteText(IStream* stream, std::wstring_view text, bool isNull);
// allowNull: -1 reads as a null text (*isNull true); otherwise a negative count is corrupt.
HRESULT KbReadText(IStream* stream, std::wstring* text, bool* isNull, bool allowNull);
