#include "platform/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "platform/file.h"
#include "platform/fs.h"

namespace fs = std::filesystem;

namespace kova::platform {

ZipError::ZipError(Kind kind, std::string archive, std::string entry, const std::string& what)
    : std::runtime_error(what), kind_(kind), archive_(std::move(archive)), entry_(std::move(entry)) {}

namespace {

struct Discard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, Discard>;

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, FileCloser>;

[[noreturn]] void fail(ZipError::Kind kind, const std::string& archive, const std::string& entry,
                       const std::string& why) {
  std::string what = archive + ": ";
  if (!entry.empty()) what += "entry \"" + entry + "\": ";
  throw ZipError(kind, archive, entry, what + why);
}

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The first name the central directory holds twice, read straight from the
// file: the library refuses such an archive without saying which name it
// met twice. Empty when there is none or the directory cannot be walked.
std::string duplicateEntry(const std::string& archive) {
  std::vector<std::uint8_t> b;
  try {
    b = readWholeFile(archive);
  } catch (const IoError&) {
    return "";
  }
  constexpr std::size_t kEnd = 22, kHeader = 46;
  if (b.size() < kEnd) return "";
  std::size_t floor = b.size() > kEnd + 0xFFFF ? b.size() - kEnd - 0xFFFF : 0;
  for (std::size_t at = b.size() - kEnd + 1; at-- > floor;) {
    if (le(b, at, 4) != 0x06054b50) continue;
    std::size_t count = le(b, at + 10, 2), pos = le(b, at + 16, 4);
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < count; ++i) {
      if (pos + kHeader > b.size() || le(b, pos, 4) != 0x02014b50) return "";
      std::size_t n = le(b, pos + 28, 2), extra = le(b, pos + 30, 2), comment = le(b, pos + 32, 2);
      if (pos + kHeader + n > b.size()) return "";
      std::string name(b.begin() + static_cast<std::ptrdiff_t>(pos + kHeader),
                       b.begin() + static_cast<std::ptrdiff_t>(pos + kHeader + n));
      for (const auto& s : seen)
        if (s == name) return name;
      seen.push_back(std::move(name));
      pos += kHeader + n + extra + comment;
    }
    return "";
  }
  return "";
}

std::string openErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

ZipPtr openForReading(const std::string& archive) {
  if (!fileExists(archive)) throw IoError(IoError::Kind::NotFound, archive, archive + ": archive not found");
  int code = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (z == nullptr) {
    if (std::string twice = duplicateEntry(archive); !twice.empty())
      fail(ZipError::Kind::Duplicate, archive, twice, "refused: the archive holds more than one entry of this name");
    fail(ZipError::Kind::Damaged, archive, "", "cannot open archive: " + openErrorText(code));
  }
  return ZipPtr(z);
}

// Splits an entry name into path components, or says why the name could
// place a file outside the folder it is extracted into.
std::string unsafeReason(std::string_view name, std::vector<std::string>& parts) {
  parts.clear();
  if (name.empty()) return "empty name";
  if (name[0] == '/' || name[0] == '\\') return "absolute name";
  if (name.find(':') != std::string_view::npos) return "drive letter or ':' in name";
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return "\"..\" component leads outside the target folder";
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return "";
}

bool endsWithSlash(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Why an entry is not a plain file or folder, judged by the attributes the
// archiving system recorded.
std::string specialFileReason(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) != 0) return "";
  if (opsys == ZIP_OPSYS_UNIX) {
    zip_uint32_t type = (attr >> 16) & S_IFMT;
    if (type == S_IFLNK) return "symbolic link";
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return "special file (device, pipe or socket)";
  } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS) {
    constexpr zip_uint32_t kReparsePoint = 0x400;
    if (attr & kReparsePoint) return "link (reparse point)";
  }
  return "";
}

std::string unreadableReason(zip_t* z, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0) return zip_strerror(z);
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return "encrypted";
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
    return "unsupported compression method " + std::to_string(st.comp_method);
  }
  return "";
}

struct Planned {
  zip_uint64_t index;
  std::string entry;
  std::string relative;  // '/'-separated, below the target
  bool folder;
};

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// A folder on the way to the destination that is a link could carry the file
// anywhere; a destination that is a folder cannot be replaced by a file.
std::string destinationReason(const fs::path& target, const std::vector<std::string>& parts, bool folder) {
  std::error_code ec;
  std::size_t folders = folder ? parts.size() : parts.size() - 1;
  for (std::size_t i = 1; i <= folders; ++i) {
    if (fs::is_symlink(fs::symlink_status(target / join(parts, i), ec))) {
      return "folder \"" + join(parts, i) + "\" in the target is a link";
    }
  }
  if (!folder && fs::is_directory(fs::symlink_status(target / join(parts, parts.size()), ec))) {
    return "a folder of that name exists in the target";
  }
  return "";
}

std::vector<std::string> splitRelative(const std::string& relative) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= relative.size()) {
    std::size_t end = std::min(relative.find('/', at), relative.size());
    out.push_back(relative.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The names of `parts` as they are spelled on disk below `target`, each
// matched without regard to case where it exists.
std::vector<std::string> onDisk(const fs::path& target, const std::vector<std::string>& parts) {
  const std::string base = resolvePath(target.string(), "");
  const std::string full = resolvePath(target.string(), join(parts, parts.size()));
  std::vector<std::string> out;
  std::size_t at = base.size() + (base == "/" ? 0 : 1);
  while (at <= full.size()) {
    std::size_t end = std::min(full.find('/', at), full.size());
    out.push_back(full.substr(at, end - at));
    at = end + 1;
  }
  return out.size() == parts.size() ? out : parts;
}

std::vector<Planned> plan(zip_t* z, const std::string& archive, const fs::path& target, ZipLayout layout,
                          ZipNames names) {
  std::vector<Planned> out;
  zip_int64_t count = zip_get_num_entries(z, 0);
  std::vector<std::string> parts;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z, index, 0);
    if (raw == nullptr) fail(ZipError::Kind::Damaged, archive, "#" + std::to_string(i), "unreadable entry name");
    std::string name = raw;
    bool folder = endsWithSlash(name);
    std::string why = unsafeReason(name, parts);
    if (why.empty()) why = specialFileReason(z, index);
    if (why.empty() && !folder) why = unreadableReason(z, index);
    if (why.empty() && parts.empty() && !folder) why = "no file name";
    if (why.empty() && !parts.empty() && names == ZipNames::IgnoreCase) {
      parts = layout == ZipLayout::Flatten ? std::vector<std::string>{parts.back()} : parts;
      parts = onDisk(target, parts);
    }
    if (why.empty() && !parts.empty()) {
      if (layout == ZipLayout::Flatten) {
        if (!folder) why = destinationReason(target, {parts.back()}, false);
      } else {
        why = destinationReason(target, parts, folder);
      }
    }
    if (!why.empty()) fail(ZipError::Kind::Refused, archive, name, "refused: " + why);
    if (parts.empty() || (folder && layout == ZipLayout::Flatten)) continue;
    std::string relative = layout == ZipLayout::Flatten ? parts.back() : join(parts, parts.size());
    out.push_back({index, name, relative, folder});
  }
  return out;
}

void makeFolders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw IoError(IoError::Kind::Other, dir.string(), dir.string() + ": cannot create folder: " + ec.message());
}

void keepModificationTime(zip_t* z, zip_uint64_t index, const std::string& path) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_MTIME)) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = st.mtime;
  times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);  // a lost date is not worth failing for
}

void extractFile(zip_t* z, const std::string& archive, const Planned& p, const std::string& dest) {
  ZipFilePtr in(zip_fopen_index(z, p.index, 0));
  if (!in) fail(ZipError::Kind::Damaged, archive, p.entry, std::string("cannot read: ") + zip_strerror(z));
  const std::string tmp = dest + ".kzip~";
  try {
    File out = File::open(tmp, OpenMode::Create);
    std::array<char, 64 * 1024> buf;
    std::uint64_t offset = 0;
    for (;;) {
      zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
      if (n < 0) fail(ZipError::Kind::Damaged, archive, p.entry, std::string("damaged: ") + zip_file_strerror(in.get()));
      if (n == 0) break;
      out.writeAt(offset, buf.data(), static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    out.sync();
    out.close();
    keepModificationTime(z, p.index, tmp);
    renameReplace(tmp, dest);
  } catch (...) {
    removeFile(tmp);
    throw;
  }
}

}  // namespace

std::vector<ZipEntryInfo> listZip(const std::string& archive) {
  ZipPtr z = openForReading(archive);
  std::vector<ZipEntryInfo> out;
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      fail(ZipError::Kind::Damaged, archive, "#" + std::to_string(i), std::string("unreadable entry: ") + zip_strerror(z.get()));
    }
    ZipEntryInfo info;
    info.name = st.name;
    info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    info.isFolder = endsWithSlash(info.name);
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<std::string> extractZip(const std::string& archive, const std::string& target_dir, ZipLayout layout,
                                    ZipNames names, const std::function<bool(const std::string& entry)>& select) {
  ZipPtr z = openForReading(archive);
  const fs::path target(target_dir);
  std::vector<Planned> entries = plan(z.get(), archive, target, layout, names);
  makeFolders(target);
  std::vector<std::string> written;
  for (Planned& p : entries) {
    if (select && !p.folder && !select(p.entry)) continue;
    // Looked up again: an earlier entry may have made a folder or file of
    // this name in another case.
    if (names == ZipNames::IgnoreCase) {
      std::vector<std::string> parts = onDisk(target, splitRelative(p.relative));
      p.relative = join(parts, parts.size());
    }
    fs::path dest = target / p.relative;
    if (p.folder) {
      makeFolders(dest);
      continue;
    }
    makeFolders(dest.parent_path());
    extractFile(z.get(), archive, p, dest.string());
    written.push_back(p.relative);
  }
  return written;
}

void createZip(const std::string& archive, const std::vector<ZipInput>& inputs) {
  std::vector<std::string> parts;
  for (const ZipInput& in : inputs) {
    std::string why = unsafeReason(in.entry, parts);
    if (why.empty() && (parts.empty() || endsWithSlash(in.entry))) why = "no file name";
    if (!why.empty()) fail(ZipError::Kind::Other, archive, in.entry, "cannot store: " + why);
    if (!fileExists(in.file)) throw IoError(IoError::Kind::NotFound, in.file, in.file + ": file to archive not found");
  }
  if (inputs.empty()) {
    // The library writes no file for an empty archive; an end record alone is one.
    static constexpr char kEmpty[22] = {'P', 'K', 5, 6};
    writeWholeFileAtomic(archive, kEmpty, sizeof kEmpty);
    return;
  }
  int code = 0;
  ZipPtr z(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!z) fail(ZipError::Kind::Other, archive, "", "cannot create archive: " + openErrorText(code));
  for (const ZipInput& in : inputs) {
    zip_source_t* src = zip_source_file(z.get(), in.file.c_str(), 0, 0);
    if (src == nullptr) fail(ZipError::Kind::Other, archive, in.entry, in.file + ": " + zip_strerror(z.get()));
    if (zip_file_add(z.get(), in.entry.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(src);
      fail(ZipError::Kind::Other, archive, in.entry, std::string("cannot add: ") + zip_strerror(z.get()));
    }
  }
  // The library writes a temporary file and renames it, so the archive appears whole.
  if (zip_close(z.get()) != 0) fail(ZipError::Kind::Other, archive, "", std::string("cannot write archive: ") + zip_strerror(z.get()));
  static_cast<void>(z.release());
}

}  // namespace kova::platform
