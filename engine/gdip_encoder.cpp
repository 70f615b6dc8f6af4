// The encoder record and the codec table: which formats can be written, chosen by MIME type, and
// the writing of an encoder image into a file of one of them.
#include <string.h>

#include <string>

#include "gdip.h"
#include "gdip_internal.h"
#include "image_file.h"
#include "tarn-core.h"
#include "tarn-str.h"
#include "tracked_record.h"

// Handle checks compare an encoder's tag with this constant.
static const char* const IMAGE_ENCODER_TAG = "ImageEncoderStruct (gdip)";
// This is the length of every MIME type buffer here, and the limit passed to the string copy and
// append calls.
static constexpr int kMimeTypeSize = 120;

// Class ids: the text "velloc codec" and a format number.
#define VELLOC_CODEC_ID(n) {{'v', 'e', 'l', 'l', 'o', 'c', ' ', 'c', 'o', 'd', 'e', 'c', 0, 0, 0, (n)}}
// SettingsFrom recognises the quality parameter by comparing all 16 bytes with this id.
const ImageCodecIdStruct IMAGE_PARAMETER_QUALITY = {
    {'v', 'e', 'l', 'l', 'o', 'c', ' ', 'q', 'u', 'a', 'l', 'i', 't', 'y', 0, 1}};

namespace {

// A codec pairs the description handed to callers with the writer that ImageCodecs_SaveImageToFile
// calls for it.
struct Codec {
  ImageCodecInfoStruct info;
  FormatWriter writer;
};

// In the order the encoders are offered; the first MIME type match wins.
const Codec kCodecs[] = {
    {{VELLOC_CODEC_ID(1), u"Velloc BMP Encoder", u"BMP", u"*.BMP;*.DIB;*.RLE", u"image/bmp", INT32_MAX}, WriteBmp},
    {{VELLOC_CODEC_ID(2), u"Velloc JPEG Encoder", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg", 65535},
     WriteJpeg},
    {{VELLOC_CODEC_ID(3), u"Velloc GIF Encoder", u"GIF", u"*.GIF", u"image/gif", 65535}, WriteGif},
    {{VELLOC_CODEC_ID(4), u"Velloc TIFF Encoder", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff", INT32_MAX}, WriteTiff},
    {{VELLOC_CODEC_ID(5), u"Velloc PNG Encoder", u"PNG", u"*.PNG", u"image/png", INT32_MAX}, WritePng},
    {{VELLOC_CODEC_ID(6), u"Velloc WebP Encoder", u"WEBP", u"*.WEBP", u"image/webp", 16383}, WriteWebp},
};
constexpr uint32_t kCodecCount = sizeof(kCodecs) / sizeof(kCodecs[0]);

// The search compares all 16 bytes of each class id, in table order, and returns null for an id
// that is not in the table.
const Codec* FindCodec(const ImageCodecIdStruct* classId) {
  for (const Codec& codec : kCodecs) {
    if (memcmp(codec.info.ClassId.Bytes, classId->Bytes, sizeof(classId->Bytes)) == 0) return &codec;
  }
  return nullptr;
}

}  // namespace

// SetType sets classId and mimeType together. The parameters field points at this record's own
// quality.
struct ImageEncoderStruct {
  const char* tag = IMAGE_ENCODER_TAG;
  ImageCodecIdStruct classId{};
  char16_t mimeType[kMimeTypeSize] = {};
  int32_t quality = 100;
  ImageEncoderParametersStruct parameters{};
};

// The size is the byte length of the whole table as one array of codec descriptions.
int ImageCodecs_GetEncodersSize(uint32_t* count, uint32_t* size) {
  TARN_CHECK_POINTER(count);
  TARN_CHECK_POINTER(size);
  *count = kCodecCount;
  *size = kCodecCount * sizeof(ImageCodecInfoStruct);
  return 1;
}

int ImageCodecs_GetEncoders(uint32_t count, uint32_t size, ImageCodecInfoStruct* encoders) {
  TARN_CHECK_POINTER(encoders);
  // A caller must pass exactly the count, and at least the size, that ImageCodecs_GetEncodersSize
  // reported; anything else returns 0 and copies nothing.
  if (count != kCodecCount || size < kCodecCount * sizeof(ImageCodecInfoStruct)) return 0;
  for (uint32_t i = 0; i < kCodecCount; ++i) encoders[i] = kCodecs[i].info;
  return 1;
}

int ImageEncoder_Create(ImageEncoderStruct** encoder) {
  TARN_CHECK_POINTER(encoder);
  ImageEncoderStruct* created = TRACKED_NEW(ImageEncoderStruct);
  *encoder = created;
  // On failure the caller's variable is still set, to null.
  if (created == nullptr) return 0;
  // Exactly one parameter: the quality, a single 32-bit value held in the record.
  created->parameters.Count = 1;
  created->parameters.Parameter[0].Guid = IMAGE_PARAMETER_QUALITY;
  created->parameters.Parameter[0].NumberOfValues = 1;
  created->parameters.Parameter[0].Type = IMAGE_PARAMETER_TYPE_LONG;
  // Because Value points into the record, a later ImageEncoder_SetQuality shows up through
  // ImageEncoder_GetParameters without rebuilding the parameters. The pointer is valid only while
  // the record lives.
  created->parameters.Parameter[0].Value = &created->quality;
  return 1;
}

int ImageEncoder_Destroy(ImageEncoderStruct** encoder) {
  TARN_CHECK_POINTER(encoder);
  TARN_CHECK_HANDLE(*encoder, IMAGE_ENCODER_TAG);
  TRACKED_DELETE(*encoder);
  *encoder = nullptr;
  return 1;
}

// This is a plain substring search and is case-sensitive.
static int Contains(const char16_t* text, const char16_t* part) {
  return std::u16string_view(text).find(part) != std::u16string_view::npos ? 1 : 0;
}

int ImageEncoder_SetType(ImageEncoderStruct* encoder, const char16_t* type) {
  TARN_CHECK_HANDLE(encoder, IMAGE_ENCODER_TAG);
  TARN_CHECK_POINTER(type);
  char16_t wanted[kMimeTypeSize];
  // Examples: "png" becomes "image/png", "jpg" becomes "image/jpeg", and "image/gif" is used as it
  // stands.
  if (Contains(type, u"/")) {
    Str_CopyW(wanted, type, kMimeTypeSize);
  } else {
    Str_CopyW(wanted, u"image/", kMimeTypeSize);
    Str_AppendW(wanted, Contains(type, u"jpg") ? u"jpeg" : type, kMimeTypeSize);
  }
  uint32_t count = 0, size = 0;
  // The codec table is read through the same two public calls that outside callers use.
  if (!ImageCodecs_GetEncodersSize(&count, &size)) {
    DEBUG_LOG("Error: Unable to get gdiplus image ImageEncoders size\n");
    return 0;
  }
  std::vector<ImageCodecInfoStruct> encoders(count);
  if (!ImageCodecs_GetEncoders(count, size, encoders.data())) {
    DEBUG_LOG("Error: Unable to get gdiplus image ImageEncoders\n");
    return 0;
  }
  for (const ImageCodecInfoStruct& codec : encoders) {
    // The first entry in table order whose MIME type matches is chosen.
    if (Str_CompareNoCaseW(codec.MimeType, wanted)) {
      encoder->classId = codec.ClassId;
      // The built type text is stored, not the caller's text, so ImageEncoder_GetMimeType returns
      // the full "image/..." form.
      Str_CopyW(encoder->mimeType, wanted, kMimeTypeSize);
      return 1;
    }
  }
  // When no codec matches, the earlier classId and mimeType stay as they were.
  DEBUG_LOG("Error: Cannot locate image encoder codec [%!s]\n", type);
  return 0;
}

int ImageEncoder_SetQuality(ImageEncoderStruct* encoder, int32_t quality) {
  TARN_CHECK_HANDLE(encoder, IMAGE_ENCODER_TAG);
  // No range check is made here; the value is passed on to the writer unchanged.
  encoder->quality = quality;
  return 1;
}

int ImageEncoder_GetClassId(ImageEncoderStruct* encoder, ImageCodecIdStruct* classId) {
  TARN_CHECK_HANDLE(encoder, IMAGE_ENCODER_TAG);
  TARN_CHECK_POINTER(classId);
  *classId = encoder->classId;
  return 1;
}

int ImageEncoder_GetParameters(ImageEncoderStruct* encoder, const ImageEncoderParametersStruct** parameters) {
  TARN_CHECK_HANDLE(encoder, IMAGE_ENCODER_TAG);
  TARN_CHECK_POINTER(parameters);
  *parameters = &encoder->parameters;
  return 1;
}

int ImageEncoder_GetMimeType(ImageEncoderStruct* encoder, char16_t* buffer, int size) {
  TARN_CHECK_HANDLE(encoder, IMAGE_ENCODER_TAG);
  TARN_CHECK_POINTER(buffer);
  // The result is that of the string copy into the caller's buffer of `size` characters.
  return Str_CopyW(buffer, encoder->mimeType, size);
}

// The settings start from the EncodeSettings defaults. A null parameter list keeps the default
// quality. Entries with another id or type are skipped, and a later quality entry overrides an
// earlier one.
static EncodeSettings SettingsFrom(const ImageEncoderParametersStruct* parameters, float dotsPerInch) {
  EncodeSettings settings;
  settings.dotsPerInch = dotsPerInch;
  if (parameters == nullptr) return settings;
  for (uint32_t i = 0; i < parameters->Count; ++i) {
    const ImageEncoderParameterStruct& parameter = parameters->Parameter[i];
    if (memcmp(&parameter.Guid, &IMAGE_PARAMETER_QUALITY, sizeof(ImageCodecIdStruct)) == 0 &&
        parameter.Type == IMAGE_PARAMETER_TYPE_LONG && parameter.NumberOfValues >= 1 && parameter.Value) {
      settings.quality = *static_cast<const int32_t*>(parameter.Value);
    }
  }
  return settings;
}

ImageStatus ImageCodecs_SaveImageToFile(ImageStruct* image, const char16_t* fileName,
                                        const ImageCodecIdStruct* classId,
                                        const ImageEncoderParametersStruct* parameters) {
  TARN_CHECK_POINTER(fileName);
  TARN_CHECK_POINTER(classId);
  const Codec* codec = FindCodec(classId);
  if (codec == nullptr) {
    DEBUG_LOG("Error: No image encoder chosen for [%!s]\n", fileName);
    return ImageStatusUnknownImageFormat;
  }
  // The encoder image supplies the row source; a record that holds no picture fails here, before
  // any file is opened.
  std::shared_ptr<PixelRows> rows = Image_GetRows(image);
  if (rows == nullptr) {
    DEBUG_LOG("Error: Image holds no picture to save [%!s]\n", fileName);
    return ImageStatusInvalidParameter;
  }
  // Formats with 16-bit (or smaller) sizes cannot hold every page: refuse before any file exists.
  int32_t limit = codec->info.MaximumDimension;
  // Example: a 1280 x 20000 page sent to WebP, whose limit is 16383, is refused with
  // ImageStatusValueOverflow and no file is created.
  if (rows->Width() > limit || rows->Height() > limit) {
    DEBUG_LOG("Error: %!s images cannot be larger than %d pixels either way [%dx%d]\n",
              codec->info.FormatDescription, static_cast<int>(limit), rows->Width(), rows->Height());
    return ImageStatusValueOverflow;
  }
  EncodeSettings settings = SettingsFrom(parameters, Image_GetResolution(image));
  ImageFile file;
  // Failing to open the file reports ImageStatusWin32Error.
  if (!file.Open(ImagePath_ToUtf8(fileName))) return ImageStatusWin32Error;
  // Rows are read from the first row again on each save, since a scaled image computes its rows
  // while it is written.
  rows->Rewind();
  ImageStatus status = codec->writer(*rows, settings, file.Stream());
  if (status != ImageStatusOk) {
    // When the writer fails, the file is abandoned instead of committed, and the writer's status
    // is returned.
    file.Abandon();
    return status;
  }
  // A failed commit is reported as ImageStatusWin32Error even though encoding succeeded.
  return file.Commit() ? ImageStatusOk : ImageStatusWin32Error;
}
