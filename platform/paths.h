// Installation paths as the system writes them: the Windows way, with
// backslashes (`DATA\users.dbf`, `Xml\Receive\`), optionally a drive letter
// (`C:\KOVA\DATA`). Forward slashes are accepted as separators too, so a
// native absolute path (`/srv/kova/DATA`) is also a valid input; a backslash
// is always a separator, never part of a name.
//
// Everything here works on strings only and never touches the disk; turning a
// path into a native one that exists is resolvePath() in platform/fs.h.
// Names compare without regard to case the ASCII way (A-Z against a-z); other
// bytes compare as they are, which is enough for the names these
// installations use.
//
// Nothing here fails: odd input (empty strings, only separators) gives empty
// or unchanged results as documented per function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova::platform::winpath {

bool isSeparator(char c);  // '\' or '/'

// True when the path starts with a drive letter and a colon ("C:", "c:\x").
bool hasDrive(std::string_view path);

// True for a drive path ("C:\x") or a path that starts with a separator
// ("\x", "/srv/x"); relative paths are taken against a working folder.
bool isAbsolute(std::string_view path);

// The names between separators, without the drive, empty names and ".":
// "C:\KOVA\\.\DATA\" -> {"KOVA", "DATA"}. ".." is kept for the resolver.
std::vector<std::string> components(std::string_view path);

// Joins with exactly one backslash between: join("DATA\", "users.dbf") and
// join("DATA", "users.dbf") both give "DATA\users.dbf". An empty side gives the
// other side unchanged; an absolute `name` is not special (it is appended).
std::string join(std::string_view folder, std::string_view name);

// The last name: "DATA\users.dbf" -> "users.dbf"; "Xml\Receive\" -> "" (the
// path names a folder); "C:x.dbf" -> "x.dbf".
std::string fileName(std::string_view path);

// Everything before the last name, without the trailing separator:
// "DATA\users.dbf" -> "DATA", "Xml\Receive\" -> "Xml\Receive",
// "users.dbf" -> "". A root keeps its separator: "C:\x" -> "C:\", "\x" -> "\".
std::string parent(std::string_view path);

// The extension of the last name, without the dot: "users.dbf" -> "dbf",
// "a.b.xml" -> "xml", "README" -> "", ".profile" -> "" (a leading dot starts
// the name, not an extension).
std::string extension(std::string_view path);

// The last name without its extension: "DATA\users.dbf" -> "users".
std::string stem(std::string_view path);

// The path with its extension replaced (or added when it has none):
// forceExtension("DATA\users.dbf", "cdx") -> "DATA\users.cdx". The new
// extension may be given with or without its dot; an empty one removes it.
std::string forceExtension(std::string_view path, std::string_view ext);

// The path with a trailing backslash, unless it is empty or ends with a
// separator already.
std::string withTrailingSeparator(std::string_view path);

// ASCII case folding; bytes 0x80-0xFF are compared unchanged.
bool equalNoCase(std::string_view a, std::string_view b);
// Orders as the upper-cased names compare byte by byte (so '_' sorts after
// letters, as it does among upper-case names on the platform these
// installations come from); equal up to case compares as 0.
int compareNoCase(std::string_view a, std::string_view b);

// Wildcard match without regard to case: '*' matches any run of characters
// (also none), '?' exactly one. As on the system these installations come
// from, a trailing ".*" may also match nothing, so "*.*" matches every name
// (also one without a dot) and "KOVA.*" matches "KOVA"; and a trailing "."
// stands for "no extension", so "*." matches "README" but not "a.txt". An
// empty pattern matches every name.
bool matchWildcard(std::string_view pattern, std::string_view name);

}  // namespace kova::platform::winpath
