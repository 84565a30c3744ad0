// Member names are bytes of a DOS code page (437 in almost every archive). On a system whose
// locale is UTF-8 they are shown, and made into file names, as the UTF-8 text of those characters;
// a name typed or found on disk goes back into the code page when it can. Anywhere else the bytes
// pass as they are. Names are compared in their stored bytes, so callers convert a typed name to
// the stored form before they compare.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larvo {

// The code page of nearly every archive; --codepage=N chooses another.
inline constexpr unsigned DEFAULT_CODEPAGE = 437;

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) encodes text in UTF-8. Read once; larvo
// never switches its own locale for this.
bool locale_is_utf8();

// Whether N is a single-byte DOS code page that the C library converts (its "CPN" converter) and
// in which "\" is the DOS directory separator; 932 and other multi-byte pages are not.
bool codepage_available(unsigned codepage);

// A stored name in UTF-8: each byte becomes its character in the code page. A byte without one
// (or every byte, when the code page cannot be converted here) stays as it is, so the result
// goes back to the same bytes through utf8_to_dos.
std::string dos_to_utf8(std::string_view stored, unsigned codepage);

// A UTF-8 name in the code page, when every character of it exists there; otherwise the name
// unchanged. A byte that is no UTF-8 but has no character in the page either stands for itself,
// as dos_to_utf8 left it: every stored name comes back to its bytes.
std::string utf8_to_dos(std::string_view text, unsigned codepage);

// The same, but none when a character of the name has no byte in the page.
std::optional<std::string> utf8_in_codepage(std::string_view text, unsigned codepage);

// What callers use. A stored name as this system spells it, for a file name or (through
// printable) for the terminal: dos_to_utf8 in a UTF-8 locale, the bytes unchanged elsewhere.
std::string name_from_dos(std::string_view stored, unsigned codepage);

// A name typed by the user or read from the disk, in the form it is stored and compared in:
// utf8_to_dos in a UTF-8 locale, the bytes unchanged elsewhere.
std::string name_to_dos(std::string_view local, unsigned codepage);

// Whether name_to_dos stores the name in the code page as the characters it shows: false in a
// UTF-8 locale for a name with a character the page lacks, which is then stored as its UTF-8
// bytes (and read back on DOS, and by the listing, as other characters).
bool name_fits_codepage(std::string_view local, unsigned codepage);

// A stored name ready for the terminal: name_from_dos, then printable.
std::string displayed_name(std::string_view stored, unsigned codepage);

}  // namespace larvo
