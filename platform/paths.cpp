/*
 * Takes Windows-style paths apart and puts them together purely as text, without looking at the
 * disk; both '\' and '/' separate names. The functions that split off a name, folder, stem or
 * extension share lastNameStart and extensionDot, so they agree on where the pieces meet.
 * Comparison and wildcard matching put characters through text::upperAscii first.
 */
#include "platform/paths.h"

#include "platform/text.h"

namespace kova::platform::winpath {

namespace {


// Length of the drive prefix ("C:") or 0.
std::size_t driveLength(std::string_view path) { return hasDrive(path) ? 2 : 0; }

// Position just after the last separator (or after the drive), where the last name starts.
std::size_t lastNameStart(std::string_view path) {
  std::size_t start = driveLength(path);
  // Stopping at the drive makes the name in "C:a.txt" start at 2, though no separator precedes it.
  for (std::size_t i = path.size(); i > start; --i)
    if (isSeparator(path[i - 1])) return i;
  return start;
}

// Position of the dot that starts the extension of the last name, or npos.
std::size_t extensionDot(std::string_view path) {
  std::size_t start = lastNameStart(path);
  std::size_t dot = path.find_last_of('.');
  // A dot before the name belongs to a folder ("a.b\c"), and one at its very start is part of the
  // name (".profile"), so neither starts an extension.
  if (dot == std::string_view::npos || dot <= start) return std::string_view::npos;
  return dot;
}

bool matchPlain(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || text::upperAscii(pattern[p]) == text::upperAscii(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest '*' takes in one more character and matching resumes behind it.
      // For "*ab" against "aab", 'b' fails at index 1, so the retry starts there and succeeds.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool isAbsolute(std::string_view path) {
  return hasDrive(path) || (!path.empty() && isSeparator(path[0]));
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = driveLength(path);
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !isSeparator(path[j])) ++j;
    std::string_view name = path.substr(i, j - i);
    // Doubled separators give empty names, which are dropped like "."; ".." is kept for the caller
    // to resolve.
    if (!name.empty() && name != ".") out.emplace_back(name);
    i = j + 1;
  }
  return out;
}

std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (name.empty()) return std::string(folder);
  std::string out(folder);
  while (!name.empty() && isSeparator(name.front())) name.remove_prefix(1);
  // A bare drive gets no separator: "C:" and "x" give "C:x", since "C:\x" would mean the drive's
  // root instead.
  if (!isSeparator(out.back()) && !(out.size() == 2 && hasDrive(out))) out += '\\';
  out += name;
  return out;
}

std::string fileName(std::string_view path) { return std::string(path.substr(lastNameStart(path))); }

std::string parent(std::string_view path) {
  std::size_t start = lastNameStart(path);
  std::size_t drive = driveLength(path);
  std::size_t end = start;
  while (end > drive && isSeparator(path[end - 1])) --end;
  // For "C:\x" the loop strips back to "C:", and this restores "C:\"; "C:x" has no separator to
  // restore and gives "C:".
  if (end == drive && start > drive) ++end;  // keep the root separator
  return std::string(path.substr(0, end));
}

std::string extension(std::string_view path) {
  std::size_t dot = extensionDot(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

std::string stem(std::string_view path) {
  std::size_t start = lastNameStart(path);
  std::size_t dot = extensionDot(path);
  std::size_t end = dot == std::string_view::npos ? path.size() : dot;
  return std::string(path.substr(start, end - start));
}

std::string forceExtension(std::string_view path, std::string_view ext) {
  std::size_t dot = extensionDot(path);
  std::string out(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
  // Accepts "txt" and ".txt" alike; an empty ext just removes the old extension.
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

std::string withTrailingSeparator(std::string_view path) {
  std::string out(path);
  if (!out.empty() && !isSeparator(out.back())) out += '\\';
  return out;
}

bool equalNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && compareNoCase(a, b) == 0; }

int compareNoCase(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes above 0x7F sort after ASCII whether or not char is signed.
    auto x = static_cast<unsigned char>(text::upperAscii(a[i]));
    auto y = static_cast<unsigned char>(text::upperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // When one name is a prefix of the other, the shorter sorts first.
  return a.size() < b.size() ? -1 : 1;
}

bool matchWildcard(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return true;
  if (matchPlain(pattern, name)) return true;
  // A final ".*" also matches names without a dot: "*.*" fails plainly on "README", then "*"
  // matches it.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
    return matchPlain(pattern.substr(0, pattern.size() - 2), name);
  // A final dot can also stand for having no extension, so "*." matches "README" but not "a.txt".
  if (pattern.back() == '.' && name.find('.') == std::string_view::npos)
    return matchPlain(pattern.substr(0, pattern.size() - 1), name);
  return false;
}

}  // namespace kova::platform::winpath
