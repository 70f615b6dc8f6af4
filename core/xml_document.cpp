// The XML document record: its life, loading from a buffer or a byte file, writing and saving.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "str-convert.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "xml_impl.h"

const char kXmlTag[] = "XmlStruct (xml)";

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Reads the whole file and appends a zero byte; false when it cannot be opened or read.
bool ReadWholeFile(const char16_t* path, std::vector<char>& buffer) {
  File file(std::fopen(velloc::Utf16ToWtf8(path).c_str(), "rb"));
  if (!file) return false;
  buffer.clear();
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    buffer.insert(buffer.end(), chunk, chunk + got);
  }
  if (std::ferror(file.get())) return false;
  buffer.push_back('\0');
  return true;
}

// Writes the tree to the log. The log formats into a buffer of 4,096 bytes, so a long document
// goes out in chunks of whole lines.
int PrintToLog(XmlStruct* xml) {
  std::string text;
  xml::Write(xml, text);
  text += '\n';
  constexpr size_t kChunk = 3072;
  bool first = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = std::min(text.size(), start + kChunk);
    if (stop < text.size()) {
      size_t lineEnd = text.rfind('\n', stop - 1);
      if (lineEnd != std::string::npos && lineEnd >= start) stop = lineEnd + 1;
    }
    std::string chunk = text.substr(start, stop - start);
    if (!Debug_Lock(__FILE__, __LINE__)) return 1;  // no log started
    if (first) {
      Debug_Print("%s", chunk.c_str());
    } else {
      Debug_PrintRaw("%s", chunk.c_str());
    }
    first = false;
    start = stop;
  }
  return 1;
}

// Builds the tree from the loaded buffer; a verbose load also writes the tree to the log.
int ParseLoaded(XmlStruct* xml) {
  if (!xml::NoThrow([&] { xml::Parse(xml); return 1; })) {
    Xml_Clear(xml);
    if (xml->verbose == 1) DEBUG_LOG("Error: Unable to load xml from buffer\n");
    return 0;
  }
  if (xml->verbose == 1) Xml_Print(xml);
  return 1;
}

}  // namespace

namespace xml {

MemberStruct* NewMember(XmlStruct* xml, uint32_t type, const char* name, const char* prefix,
                        const char* attributes) {
  MemberStruct& member = xml->members.emplace_back();
  member.tag = kMemberTag;
  member.type = type;
  member.name = name;
  member.prefix = prefix;
  member.attributes = attributes;
  return &member;
}

char* NewTextBlock(XmlStruct* xml, size_t size) {
  xml->textBlocks.push_back(std::make_unique<char[]>(size));  // zero-filled
  return xml->textBlocks.back().get();
}

}  // namespace xml

extern "C" {

int Xml_Create(XmlStruct** xml) {
  TARN_CHECK_POINTER(xml);
  *xml = new (std::nothrow) XmlStruct{};
  if (!*xml) return 0;
  (*xml)->tag = kXmlTag;
  return 1;
}

int Xml_Destroy(XmlStruct** xml) {
  TARN_CHECK_POINTER(xml);
  TARN_CHECK_HANDLE(*xml, kXmlTag);
  (*xml)->tag = nullptr;  // a stale handle is then reported as foreign
  delete *xml;
  *xml = nullptr;
  return 1;
}

int Xml_Clear(XmlStruct* xml) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  xml->root = nullptr;
  xml->members.clear();
  xml->textBlocks.clear();
  xml->buffer.clear();
  xml->buffer.shrink_to_fit();
  return 1;
}

int Xml_SetVerbose(XmlStruct* xml, uint32_t verbose) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  xml->verbose = verbose;
  return 1;
}

int Xml_GetVerbose(XmlStruct* xml, uint32_t* verbose) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  TARN_CHECK_POINTER(verbose);
  *verbose = xml->verbose;
  return 1;
}

int Xml_LoadFile(XmlStruct* xml, const char16_t* path) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  TARN_CHECK_POINTER(path);
  Xml_Clear(xml);
  bool read = xml::NoThrow([&] { return ReadWholeFile(path, xml->buffer) ? 1 : 0; });
  if (!read) {
    Xml_Clear(xml);
    if (xml->verbose == 1) DEBUG_LOG("Error: Unable to open xml file [%!s]\n", path);
    return 0;
  }
  return ParseLoaded(xml);
}

int Xml_LoadBuffer(XmlStruct* xml, const char* text, int length) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  TARN_CHECK_POINTER(text);
  Xml_Clear(xml);
  if (length < 0) {
    if (xml->verbose == 1) DEBUG_LOG("Error: Unable to load xml from buffer\n");
    return 0;
  }
  bool copied = xml::NoThrow([&] {
    xml->buffer.reserve(static_cast<size_t>(length) + 1);
    xml->buffer.assign(text, text + length);
    xml->buffer.push_back('\0');
    return 1;
  });
  if (!copied) {
    Xml_Clear(xml);
    if (xml->verbose == 1) DEBUG_LOG("Error: Unable to load xml from buffer\n");
    return 0;
  }
  return ParseLoaded(xml);
}

int Xml_GetWriteSize(XmlStruct* xml, int* size) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  TARN_CHECK_POINTER(size);
  return xml::NoThrow([&] {
    std::string text;
    xml::Write(xml, text);
    if (text.size() >= static_cast<size_t>(INT32_MAX)) return 0;
    *size = static_cast<int>(text.size() + 1);
    return 1;
  });
}

int Xml_WriteBuffer(XmlStruct* xml, char* buffer, int size) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  TARN_CHECK_POINTER(buffer);
  if (size < 1) return 0;
  buffer[0] = '\0';
  return xml::NoThrow([&] {
    std::string text;
    xml::Write(xml, text);
    size_t kept = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), kept);
    buffer[kept] = '\0';
    return kept == text.size() ? 1 : 0;
  });
}

int Xml_SaveFile(XmlStruct* xml, const char16_t* path) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  TARN_CHECK_POINTER(path);
  // The text is complete before the file is opened, so a failure never leaves it truncated.
  std::string text;
  std::string pathBytes;
  if (!xml::NoThrow([&] {
        xml::Write(xml, text);
        pathBytes = velloc::Utf16ToWtf8(path);
        return 1;
      })) {
    DEBUG_LOG("Error: Writing xml file failed [%!s]\n", path);
    return 0;
  }
  File file(std::fopen(pathBytes.c_str(), "wb"));
  if (!file) {
    DEBUG_LOG("Error: Openning file for write operation failed\n");
    return 0;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // A full disk shows up at the flush: report it rather than claim the file was saved.
  written = std::fclose(file.release()) == 0 && written;
  if (!written) DEBUG_LOG("Error: Writing xml file failed [%!s]\n", path);
  return written ? 1 : 0;
}

int Xml_Print(XmlStruct* xml) {
  TARN_CHECK_HANDLE(xml, kXmlTag);
  return xml::NoThrow([&] { return PrintToLog(xml); });
}

}  // extern "C"
