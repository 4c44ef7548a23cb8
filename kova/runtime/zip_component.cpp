/*
 * Turns the platform's ZipError and IoError into a return code of 1 and keeps the exception's text
 * for lastMessage(); an exception of another type still reaches the caller.
 */
#include "kova/runtime/zip_component.h"

#include "platform/file.h"

namespace kova {

int ZipComponent::extract(const std::string& archive, const std::string& folder, bool flatten) {
  try {
    platform::extractZip(archive, folder,
                         flatten ? platform::ZipLayout::Flatten : platform::ZipLayout::KeepFolders);
    // Success clears the text, so a message from an earlier failed call is not taken for this
    // one's.
    lastMessage_.clear();
    return 0;
  } catch (const platform::ZipError& e) {
    lastMessage_ = e.what();
  } catch (const platform::IoError& e) {
    lastMessage_ = e.what();
  }
  return 1;
}

int ZipComponent::compress(const std::string& archive, const std::vector<platform::ZipInput>& files) {
  try {
    platform::createZip(archive, files);
    lastMessage_.clear();
    return 0;
  } catch (const platform::ZipError& e) {
    lastMessage_ = e.what();
  } catch (const platform::IoError& e) {
    lastMessage_ = e.what();
  }
  return 1;
}

}  // namespace kova
