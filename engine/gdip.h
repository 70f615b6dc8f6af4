// Image encoding: the encoder image (a picture the encoders read row by row: a bitmap's pixels in
// place, or a resampled view of another encoder image) and the encoder record (a codec chosen by
// MIME type with its quality parameter), over the codec table BMP, JPEG, GIF, TIFF, PNG, WebP.
//
// Conventions: opaque type-tagged handles (a null or foreign handle is fatal); results are 1 for
// success and 0 for failure; every failure is logged; texts are UTF-16.
//
// An encoder image made from a bitmap reads the bitmap's memory in place: the bitmap must stay
// alive and unchanged while the image exists. A scaled image keeps its source's pixels alive
// itself and computes its rows while it is saved, so no scaled copy of a large page is ever held.
#pragma once

#include <stdint.h>

#include "bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status codes of the codec layer (the values of the platform's image library).
typedef enum {
  ImageStatusOk = 0,
  ImageStatusGenericError = 1,
  ImageStatusInvalidParameter = 2,
  ImageStatusOutOfMemory = 3,
  ImageStatusNotImplemented = 6,
  ImageStatusWin32Error = 7,
  ImageStatusFileNotFound = 10,
  ImageStatusValueOverflow = 11,
  ImageStatusAccessDenied = 12,
  ImageStatusUnknownImageFormat = 13,
} ImageStatus;

typedef struct {
  uint8_t Bytes[16];
} ImageCodecIdStruct;

#define IMAGE_PARAMETER_TYPE_LONG 4
typedef struct {
  ImageCodecIdStruct Guid;  // IMAGE_PARAMETER_QUALITY
  uint32_t NumberOfValues;
  uint32_t Type;  // IMAGE_PARAMETER_TYPE_LONG: 32-bit values
  void* Value;
} ImageEncoderParameterStruct;

typedef struct {
  uint32_t Count;
  ImageEncoderParameterStruct Parameter[1];
} ImageEncoderParametersStruct;

extern const ImageCodecIdStruct IMAGE_PARAMETER_QUALITY;

typedef struct {
  ImageCodecIdStruct ClassId;
  const char16_t* CodecName;
  const char16_t* FormatDescription;
  const char16_t* FilenameExtension;  // "*.JPG;*.JPEG"
  const char16_t* MimeType;
  int32_t MaximumDimension;  // longest side the format can hold, in pixels
} ImageCodecInfoStruct;

// The encoder list: its length and byte size, then the list itself into a buffer of that size.
int ImageCodecs_GetEncodersSize(uint32_t* count, uint32_t* size);
int ImageCodecs_GetEncoders(uint32_t count, uint32_t size, ImageCodecInfoStruct* encoders);
// Writes the image with the codec of that class id; the status of the codec layer.
ImageStatus ImageCodecs_SaveImageToFile(struct ImageStruct* image, const char16_t* fileName,
                                        const ImageCodecIdStruct* classId,
                                        const ImageEncoderParametersStruct* parameters);

// ---- Encoder image -----------------------------------------------------------------------------
typedef struct ImageStruct ImageStruct;

int Image_Create(ImageStruct** image);   // constructor: empty record
int Image_Destroy(ImageStruct** image);  // destructor; clears the variable
// Reads the pixels of a bitmap handle (24 bits, or 8 bits with its colour table) in place.
int Image_FromBitmap(ImageStruct* image, HBITMAP bitmap);
// Dots per inch, the same in both directions; written into every format that carries one.
int Image_SetResolution(ImageStruct* image, float dotsPerInch);
// Makes `result` (an empty encoder image) the picture resampled to width x height: bilinear, with
// a prefilter as wide as the reduction when shrinking. Always done, also at the same size.
int Image_Scale(ImageStruct* image, int width, int height, ImageStruct* result);
int Image_Save(ImageStruct* image, const char16_t* fileName, struct ImageEncoderStruct* encoder);
int Image_GetWidth(ImageStruct* image, int* width);
int Image_GetHeight(ImageStruct* image, int* height);

// ---- Encoder -----------------------------------------------------------------------------------
typedef struct ImageEncoderStruct ImageEncoderStruct;

int ImageEncoder_Create(ImageEncoderStruct** encoder);   // constructor: no codec, quality 100
int ImageEncoder_Destroy(ImageEncoderStruct** encoder);  // destructor; clears the variable
// Chooses the codec for a type text: a text holding '/' is itself the MIME type, else
// "image/" + ("jpeg" when the text contains "jpg", else the text).
int ImageEncoder_SetType(ImageEncoderStruct* encoder, const char16_t* type);
int ImageEncoder_SetQuality(ImageEncoderStruct* encoder, int32_t quality);
int ImageEncoder_GetClassId(ImageEncoderStruct* encoder, ImageCodecIdStruct* classId);
int ImageEncoder_GetParameters(ImageEncoderStruct* encoder, const ImageEncoderParametersStruct** parameters);
int ImageEncoder_GetMimeType(ImageEncoderStruct* encoder, char16_t* buffer, int size);

#ifdef __cplusplus
}
#endif
