// Text from cartridges and DAT files: titles decoded to UTF-8, text made
// safe to show, and file names made from it. Pure code.
//
// Shown: text is the UTF-8 it is; only what can harm or deceive is
// replaced, with '?': a malformed byte, a control character (C0, DEL, C1)
// and an invisible format character that can disguise text (bidi overrides
// and isolates, zero-width characters, tag characters and the like).
//
// Named: a file name keeps the text as it is written; only what cannot be in
// a file name on Linux or Windows changes, to '_': < > : " / \ | ? *, a
// control character, a malformed byte or U+FFFD (text that was not text), an
// invisible format character (a name must read as what it is); trailing dots
// and blanks go (Windows drops them); a name Windows keeps for a device
// (CON, NUL, COM1, ..., with or without an extension) gets '_' after its
// stem; a name past the length limit loses the end of its stem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cartridge/cartridge.h"

constexpr std::uint32_t kTextMalformed = 0xFFFFFFFF;  // a byte that starts no character

// The character at `text[*at]`, moving `*at` past it; kTextMalformed (and
// one byte on) for a malformed byte: a stray continuation, an overlong
// form, a surrogate, a code point above U+10FFFF, a sequence cut short.
std::uint32_t text_next(const std::string& text, std::size_t* at);
void text_append(std::string& text, std::uint32_t code_point);

// A control character: C0, DEL or C1.
bool text_is_control(std::uint32_t code_point);
// An invisible format character that can disguise text.
bool text_is_hidden(std::uint32_t code_point);

// The text as a terminal or a page may show it.
std::string text_shown(const std::string& text);

// Title bytes (up to the first zero, trailing blanks trimmed) as UTF-8; a
// byte the code does not read as text becomes U+FFFD.
std::string text_title(const std::uint8_t* bytes, std::size_t count, CartTitleCode code);

// `name` under the naming rules, its stem cut to leave at most `max_chars`
// characters and `max_bytes` bytes (the extension, its last dot and at most
// eight characters after it, stays). Empty when nothing usable is left: no
// letter or digit, or no character beyond ASCII.
std::string text_file_name(const std::string& name, std::size_t max_chars, std::size_t max_bytes);
