// Format writers for BMP (our own), JPEG (libjpeg-turbo), TIFF (libtiff) and WebP (libwebp). Each
// streams the picture's rows into the open file and writes the resolution where the format has one.
#include <math.h>
#include <setjmp.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <jpeglib.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "gdip_internal.h"
#include "tarn-core.h"

namespace {

// Stores the low two bytes of value, least significant byte first, which is the byte order of BMP
// headers; any higher bits are dropped.
void PutLittle16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Writes value as four little-endian bytes by storing its low 16-bit half first and its high half
// second.
void PutLittle32(uint8_t* at, uint32_t value) {
  PutLittle16(at, value & 0xFFFF);
  PutLittle16(at + 2, value >> 16);
}

// Converts dots per inch to pixels per meter, since one inch is 0.0254 m. For example, 96 dpi
// gives 96 / 0.0254 ≈ 3779.5, which rounds to 3780. A zero or negative resolution gives 0.
uint32_t PixelsPerMeter(float dotsPerInch) {
  return dotsPerInch > 0 ? static_cast<uint32_t>(lround(dotsPerInch / 0.0254)) : 0;
}

}  // namespace

// ---- BMP: 24 bits, bottom row first --------------------------------------------------------------
ImageStatus WriteBmp(PixelRows& rows, const EncodeSettings& settings, FILE* file) {
  const int width = rows.Width(), height = rows.Height();
  // Each BMP row is padded to a multiple of four bytes by rounding its bit count up to a multiple
  // of 32. For width 5: 120 bits, plus 31 is 151, divided by 32 is 4, times 4 is 16 bytes, so 15
  // pixel bytes and one pad byte. The arithmetic is 64-bit so wide pictures cannot overflow int.
  const int64_t stride = ((static_cast<int64_t>(width) * 24 + 31) / 32) * 4;
  const int64_t dataSize = stride * height;
  // The file size field is 32-bit, so the pixel data plus the 54-byte header must fit in it; this
  // is checked before any byte is written.
  if (dataSize + 54 > UINT32_MAX) {
    DEBUG_LOG("Error: BMP files cannot hold more than 4 GB [%dx%d]\n", width, height);
    return ImageStatusValueOverflow;
  }
  // A 14-byte file header followed by a 40-byte info header. The fields not set below, such as
  // compression and palette counts, stay zero from this initializer, meaning uncompressed and no
  // palette.
  uint8_t header[54] = {'B', 'M'};
  PutLittle32(header + 2, static_cast<uint32_t>(dataSize + 54));
  PutLittle32(header + 10, 54);
  PutLittle32(header + 14, 40);
  PutLittle32(header + 18, static_cast<uint32_t>(width));
  // A positive height marks bottom-up row order, which the seeks below follow.
  PutLittle32(header + 22, static_cast<uint32_t>(height));
  PutLittle16(header + 26, 1);
  PutLittle16(header + 28, 24);
  PutLittle32(header + 34, static_cast<uint32_t>(dataSize));
  PutLittle32(header + 38, PixelsPerMeter(settings.dotsPerInch));
  PutLittle32(header + 42, PixelsPerMeter(settings.dotsPerInch));
  if (fwrite(header, 1, sizeof(header), file) != sizeof(header)) return ImageStatusWin32Error;
  // The pad bytes past width * 3 stay zero for every row, because only the first width * 3 bytes
  // are overwritten.
  std::vector<uint8_t> line(static_cast<size_t>(stride), 0);
  for (int y = 0; y < height; ++y) {
    // The rows already hold blue-green-red bytes, the BMP pixel order, so they are copied
    // unchanged.
    memcpy(line.data(), rows.Row(y), static_cast<size_t>(width) * 3);
    // Rows come top first; the file keeps the bottom row first.
    if (fseeko(file, 54 + stride * (height - 1 - y), SEEK_SET) != 0 ||
        fwrite(line.data(), 1, line.size(), file) != line.size()) {
      return ImageStatusWin32Error;
    }
  }
  return ImageStatusOk;
}

// ---- JPEG ----------------------------------------------------------------------------------------
namespace {

// libjpeg hands error callbacks only the jpeg_error_mgr pointer; with manager as the first member,
// JpegFail can cast that pointer back to the whole struct and reach jump.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which would end the process. It logs the formatted
// message and longjmps to the setjmp in WriteJpeg, so it never returns into libjpeg.
void JpegFail(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  DEBUG_LOG("Error: JPEG encoder failed [%s]\n", message);
  longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Drops warnings and trace messages, so only fatal errors reach the log.
void JpegQuiet(j_common_ptr, int) {}

}  // namespace

ImageStatus WriteJpeg(PixelRows& rows, const EncodeSettings& settings, FILE* file) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  error.manager.emit_message = JpegQuiet;
  // setjmp returns 0 on the first pass; a nonzero return means JpegFail jumped here from inside
  // libjpeg. It is set before jpeg_create_compress so that failures during creation are caught
  // too.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return ImageStatusGenericError;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(rows.Width());
  info.image_height = static_cast<JDIMENSION>(rows.Height());
  info.input_components = 3;
  // JCS_EXT_BGR is a libjpeg-turbo colour space that reads the blue-green-red rows as they are,
  // with no byte swap.
  info.in_color_space = JCS_EXT_BGR;
  // jpeg_set_defaults depends on in_color_space and resets quality and density, so it sits after
  // the colour space and before both of those settings.
  jpeg_set_defaults(&info);
  // Out-of-range quality is clamped, so 150 becomes 100. TRUE forces baseline-compatible
  // quantization tables.
  jpeg_set_quality(&info, std::clamp(settings.quality, 0, 100), TRUE);
  if (settings.dotsPerInch > 0) {
    info.density_unit = 1;  // dots per inch
    // JFIF density is a 16-bit field, so the resolution is rounded and clamped: 0.4 dpi gives 1,
    // and 100000 gives 65535.
    info.X_density = info.Y_density =
        static_cast<UINT16>(std::clamp(lround(settings.dotsPerInch), 1L, 65535L));
  }
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < rows.Height(); ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(rows.Row(y));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return ferror(file) ? ImageStatusWin32Error : ImageStatusOk;
}

// ---- TIFF: RGB, LZW with horizontal differencing ---------------------------------------------------
namespace {

tsize_t TiffRead(thandle_t handle, tdata_t data, tsize_t size) {
  return static_cast<tsize_t>(fread(data, 1, static_cast<size_t>(size), static_cast<FILE*>(handle)));
}
tsize_t TiffWrite(thandle_t handle, tdata_t data, tsize_t size) {
  return static_cast<tsize_t>(fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE*>(handle)));
}
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  FILE* file = static_cast<FILE*>(handle);
  // On failure returns -1 cast to toff_t; otherwise returns the new absolute position reported by
  // ftello.
  if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(file));
}
int TiffClose(thandle_t) { return 0; }  // the file belongs to the caller
toff_t TiffSize(thandle_t handle) {
  FILE* file = static_cast<FILE*>(handle);
  // Flushes first so that bytes still buffered by stdio count in the size that fstat reports.
  fflush(file);
  struct stat status;
  return fstat(fileno(file), &status) == 0 ? static_cast<toff_t>(status.st_size) : 0;
}
// Returning 0 tells libtiff the file cannot be mapped, so it uses the read and seek callbacks
// instead.
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

// Formats into a 512-byte buffer, truncating longer messages, and logs them under the module name,
// or "tiff" when none is given.
void TiffLogError(const char* module, const char* format, va_list arguments) {
  char message[512];
  vsnprintf(message, sizeof(message), format, arguments);
  DEBUG_LOG("Error: TIFF encoder failed [%s: %s]\n", module != nullptr ? module : "tiff", message);
}
void TiffIgnoreWarning(const char*, const char*, va_list) {}

}  // namespace

ImageStatus WriteTiff(PixelRows& rows, const EncodeSettings& settings, FILE* file) {
  // libtiff's handlers are process-wide, so they are installed only once, even if the first calls
  // arrive together.
  static std::once_flag handlers;
  std::call_once(handlers, [] {
    TIFFSetErrorHandler(TiffLogError);
    TIFFSetWarningHandler(TiffIgnoreWarning);
  });
  // Files past 4 GB need the large variant of the format.
  const int64_t rawSize = static_cast<int64_t>(rows.Width()) * rows.Height() * 3;
  // "w8" writes BigTIFF. The switch happens at 2^31 bytes of raw pixels; for example, 30000 x
  // 30000 x 3 is about 2.7e9 bytes, which selects "w8".
  TIFF* tiff = TIFFClientOpen("image", rawSize > (INT64_C(1) << 31) ? "w8" : "w", file, TiffRead, TiffWrite,
                              TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
  if (tiff == nullptr) return ImageStatusGenericError;
  const uint32_t width = static_cast<uint32_t>(rows.Width());
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows.Height()));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  if (settings.dotsPerInch > 0) {
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, settings.dotsPerInch);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, settings.dotsPerInch);
  }
  // One scratch row is reused for every line, because TIFF is written red-green-blue while the
  // rows arrive blue-green-red.
  std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
  ImageStatus status = ImageStatusOk;
  for (int y = 0; y < rows.Height() && status == ImageStatusOk; ++y) {
    const uint8_t* in = rows.Row(y);
    for (uint32_t x = 0; x < width; ++x) {
      line[x * 3 + 0] = in[x * 3 + 2];
      line[x * 3 + 1] = in[x * 3 + 1];
      line[x * 3 + 2] = in[x * 3 + 0];
    }
    // Rows are written in increasing y order, and the loop stops at the first failure. Sample 0 is
    // the only plane in contiguous layout.
    if (TIFFWriteScanline(tiff, line.data(), static_cast<uint32_t>(y), 0) < 0) status = ImageStatusGenericError;
  }
  // The directory with the tags is written only after every row succeeds, but TIFFClose always
  // runs to release libtiff's state.
  if (status == ImageStatusOk && !TIFFWriteDirectory(tiff)) status = ImageStatusGenericError;
  TIFFClose(tiff);
  if (status == ImageStatusOk && ferror(file)) status = ImageStatusWin32Error;
  return status;
}

// ---- WebP: lossless at quality 100, else lossy at that quality --------------------------------------
namespace {

// libwebp calls this for each piece of output; returning 0 after a short write makes WebPEncode
// fail.
int WebpWrite(const uint8_t* data, size_t size, const WebPPicture* picture) {
  return fwrite(data, 1, size, static_cast<FILE*>(picture->custom_ptr)) == size ? 1 : 0;
}

}  // namespace

ImageStatus WriteWebp(PixelRows& rows, const EncodeSettings& settings, FILE* file) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return ImageStatusGenericError;
  if (settings.quality >= 100) {
    // Lossless preset level 1 leans toward speed. exact = 1 keeps RGB values exactly, including
    // under transparent pixels.
    WebPConfigLosslessPreset(&config, 1);
    config.exact = 1;
  } else {
    // Quality below 0 is clamped, so -5 encodes at quality 0.
    config.quality = static_cast<float>(std::clamp(settings.quality, 0, 100));
  }
  picture.use_argb = 1;
  picture.width = rows.Width();
  picture.height = rows.Height();
  // Any allocation failure here is reported as out of memory. Nothing has been allocated before
  // this point, so the early return leaks nothing.
  if (!WebPPictureAlloc(&picture)) return ImageStatusOutOfMemory;
  for (int y = 0; y < rows.Height(); ++y) {
    const uint8_t* in = rows.Row(y);
    uint32_t* out = picture.argb + static_cast<size_t>(y) * picture.argb_stride;
    for (int x = 0; x < rows.Width(); ++x, in += 3) {
      // Packs each pixel as opaque ARGB with red in bits 16–23. For example, bytes blue 0x10,
      // green 0x20, red 0x30 become 0xFF302010.
      out[x] = 0xFF000000u | static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[0];
    }
  }
  picture.writer = WebpWrite;
  picture.custom_ptr = file;
  ImageStatus status = ImageStatusOk;
  if (!WebPEncode(&config, &picture)) {
    DEBUG_LOG("Error: WebP encoder failed [%d]\n", static_cast<int>(picture.error_code));
    // Only out-of-memory gets its own status; every other encoder error, including a failed write
    // in WebpWrite, is reported as generic.
    status = picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? ImageStatusOutOfMemory : ImageStatusGenericError;
  }
  WebPPictureFree(&picture);
  return status;
}
