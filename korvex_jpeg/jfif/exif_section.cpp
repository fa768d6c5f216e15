/*
 * Builds the EXIF APP1 payload the encoders put at the head of their files. It makes a fresh
 * big-endian libexif block holding only a Make entry, the current local date and time, and a user
 * comment repeating the maker text. libexif serializes the block into a malloc'ed buffer, which is
 * copied into a newly allocated section that becomes the record's only section; the caller frees
 * it later through freeJpegSections.
 */
#include "korvex_jpeg/jfif/exif_section.h"

#include <libexif/exif-data.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace vexa {
namespace {

constexpr int32_t kApp1 = 0xFFE1;
constexpr ExifTag kMakeTag = static_cast<ExifTag>(271);
constexpr ExifTag kDateTimeTag = static_cast<ExifTag>(306);
constexpr ExifTag kUserCommentTag = static_cast<ExifTag>(37510);

struct ExifDataRelease {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

// Sets an ASCII entry of `bytes` (the terminating zero included), replacing one with that tag.
void setAscii(ExifData* data, ExifIfd ifd, ExifTag tag, const std::string& bytes) {
  ExifContent* content = data->ifd[ifd];
  // Removing the old entry first keeps one entry per tag when the same tag is set twice.
  if (ExifEntry* existing = exif_content_get_entry(content, tag)) {
    exif_content_remove_entry(content, existing);
  }
  ExifMem* memory = exif_mem_new_default();
  ExifEntry* entry = exif_entry_new_mem(memory);
  entry->data = static_cast<unsigned char*>(exif_mem_alloc(memory, bytes.size()));
  if (entry->data != nullptr) {
    std::memcpy(entry->data, bytes.data(), bytes.size());
    entry->size = static_cast<unsigned int>(bytes.size());
    entry->components = bytes.size();
    entry->format = EXIF_FORMAT_ASCII;
    entry->tag = tag;
    exif_content_add_entry(content, entry);
  }
  // Once added, the content holds its own reference, so these releases drop only the references
  // taken here; after a failed allocation they free the unused entry.
  exif_entry_unref(entry);
  exif_mem_unref(memory);
}

std::string localDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%4d:%02d:%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // The fixed layout is 19 characters for a four-digit year, so taking 20 keeps snprintf's
  // terminating zero, which setAscii stores as part of the value.
  return std::string(text, 20);
}

}  // namespace

vexaStatus_t BuildExifSection(vexaJfifInfo_t& record, ExifMaker maker) {
  std::unique_ptr<ExifData, ExifDataRelease> data(exif_data_new());
  if (!data) return VEXA_INSUFFICIENT_HOST_MEMORY;
  // No tags of libexif's own: only ours.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_MOTOROLA);

  const std::string makerText = maker == ExifMaker::kSingleThread ? "encoder" : " encoder";
  // The explicit zero makes setAscii store the terminator along with the text.
  const std::string make = makerText + '\0';
  setAscii(data.get(), EXIF_IFD_0, kMakeTag, make);
  setAscii(data.get(), EXIF_IFD_0, kDateTimeTag, localDateTime());
  // The comment value starts with an 8-byte character-code prefix, "ASCII" and three zeros,
  // followed by the maker text and its zero.
  setAscii(data.get(), EXIF_IFD_EXIF, kUserCommentTag, std::string("ASCII\0\0\0", 8) + make);

  unsigned char* payload = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data.get(), &payload, &size);
  if (payload == nullptr) return VEXA_INSUFFICIENT_HOST_MEMORY;
  // Frees libexif's buffer on every return below; only the malloc'ed copy outlives this call.
  std::unique_ptr<unsigned char, decltype(&std::free)> saved(payload, &std::free);

  auto* section = static_cast<vexaJfifExifSection_t*>(std::malloc(sizeof(vexaJfifExifSection_t)));
  auto* copy = static_cast<uint8_t*>(std::malloc(size));
  if (section == nullptr || copy == nullptr) {
    std::free(section);
    std::free(copy);
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  std::memcpy(copy, payload, size);
  *section = {kApp1, copy, size};
  record.exifSections = section;
  record.exifSectionsCount = 1;
  return VEXA_OK;
}

}  // namespace vexa
