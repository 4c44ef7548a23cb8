/*
 * Packs a payload into a program file and gets it back. Writing goes from Payload to tables in a
 * temporary folder, to a zip, to bytes appended behind the program under kMagic; loading takes the
 * same path in reverse. Each direction works in its own TempFolder, removed on return or
 * exception. Loading sorts failures into Missing, when no archive is found, and Damaged, when one
 * is there but cannot be located, read, extracted or validated.
 */
#include "wizard/payload_archive.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/zip.h"
#include "wizard/payload_tables.h"

namespace kova::wizard {
namespace {

constexpr platform::ArchiveMark kMagic = {'K', 'O', 'V', 'A', 'P', 'A', 'Y', '1'};

// A temporary folder removed when the guard goes.
struct TempFolder {
  std::string path = platform::makeTempDir("kova-payload-");
  // Removal is best effort: an exception leaving a destructor, which is noexcept by default, would
  // end the program, possibly while another error is already on its way up.
  ~TempFolder() {
    try {
      platform::removeTree(path);
    } catch (const std::exception&) {
    }
  }
};

std::vector<std::uint8_t> zipPayload(const Payload& payload) {
  TempFolder tmp;
  writePayloadTables(payload, tmp.path);
  std::vector<platform::ZipInput> inputs;
  for (const auto& f : payloadTableFiles()) {
    std::string native = platform::resolvePath(tmp.path, f);
    // Files absent from the folder are skipped here; a missing table shows up on loading, when
    // readPayloadTables refuses it.
    if (platform::fileExists(native)) inputs.push_back({native, f});
  }
  std::string zip = platform::resolvePath(tmp.path, "payload.zip");
  platform::createZip(zip, inputs);
  // The bytes are read into the return value before tmp is destroyed and takes the zip file with
  // it.
  return platform::readWholeFile(zip);
}

}  // namespace

std::optional<PayloadLocation> findPayload(const std::string& program) {
  try {
    return platform::findAppendedArchive(program, kMagic);
  } catch (const platform::AppendedArchiveDamaged& e) {
    throw PayloadError(PayloadError::Kind::Damaged,
                       program + ": the installer's payload is damaged (" + e.what() + ").");
  }
}

void attachPayload(const std::string& program, const Payload& payload, const std::string& out) {
  platform::writeWithAppendedArchive(program, zipPayload(payload), kMagic, out);
}

Payload loadPayload(const std::string& program) {
  std::optional<PayloadLocation> loc;
  try {
    loc = findPayload(program);
  } catch (const platform::IoError& e) {
    throw PayloadError(PayloadError::Kind::Damaged, std::string("the installer's payload cannot be read: ") + e.what());
  }
  if (!loc) throw PayloadError(PayloadError::Kind::Missing, program + ": this installer carries no payload; build it with kovapack.");
  std::vector<std::uint8_t> zip;
  try {
    zip = platform::readAppendedArchive(program, *loc);
  } catch (const platform::AppendedArchiveDamaged& e) {
    throw PayloadError(PayloadError::Kind::Damaged,
                       program + ": the installer's payload is damaged (" + e.what() + ").");
  }
  TempFolder tmp;
  std::string zipPath = platform::resolvePath(tmp.path, "payload.zip");
  // Kept outside the try blocks, so a failure to write the temporary copy is not reported as a
  // damaged payload.
  platform::writeWholeFileAtomic(zipPath, zip.data(), zip.size());
  std::string tables = platform::resolvePath(tmp.path, "tables");
  try {
    platform::extractZip(zipPath, tables);
  } catch (const std::exception& e) {
    throw PayloadError(PayloadError::Kind::Damaged, program + ": the installer's payload is damaged: " + e.what());
  }
  try {
    return readPayloadTables(tables);
  } catch (const PayloadError& e) {
    // PayloadErrors from the table layer have kind Invalid; inside a packed program they mean a
    // bad payload, so the kind becomes Damaged and the text is kept as detail.
    throw PayloadError(PayloadError::Kind::Damaged, program + ": the installer's payload is damaged: " + e.what());
  }
}

}  // namespace kova::wizard
