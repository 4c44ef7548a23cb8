// An output stream that appends to a file through the platform's file
// handle, for the --log option. Opening creates or truncates the file and
// throws IoError when it cannot; write failures set the stream's badbit.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "platform/file.h"

namespace kova::apps {

class FileLogBuf : public std::streambuf {
 public:
  explicit FileLogBuf(const std::string& path)
      : file_(platform::File::open(path, platform::OpenMode::Create)) {}

 protected:
  int_type overflow(int_type ch) override {
    if (ch == traits_type::eof()) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    try {
      file_.writeAt(at_, s, static_cast<std::size_t>(n));
    } catch (const platform::IoError&) {
      return 0;
    }
    at_ += static_cast<std::uint64_t>(n);
    return n;
  }

 private:
  platform::File file_;
  std::uint64_t at_ = 0;
};

class FileLogStream : public std::ostream {
 public:
  explicit FileLogStream(const std::string& path) : std::ostream(nullptr), buf_(path) { rdbuf(&buf_); }

 private:
  FileLogBuf buf_;
};

}  // namespace kova::apps
