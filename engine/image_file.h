// File plumbing of the image writers: UTF-16 paths to the file system's UTF-8, creation of missing
// directories, and an image file that is written under a temporary name in its target directory
// and renamed into place only when it is complete, so a failed write never leaves an empty or
// partial image behind.
#pragma once

#include <stdio.h>

#include <string>

std::string ImagePath_ToUtf8(const char16_t* path);
std::u16string ImagePath_FromUtf8(const std::string& path);

// Creates the directory and its missing parents; 1 when it exists afterwards. errno tells why not.
int ImagePath_MakeDirectories(const std::string& directory);

// Removes the temporary files of the images being written at this moment. Safe in a signal
// handler: a program that must end at once calls it so that no hidden partial file stays behind.
void ImageFile_RemoveUnfinished();

class ImageFile {
 public:
  ImageFile() = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile();  // a file never committed is removed

  // Creates the temporary file beside `path`; logs the reason and returns 0 on failure.
  int Open(const std::string& path);
  FILE* Stream() const { return stream_; }
  int Descriptor() const;
  // Flushes, closes and renames the file to its name; logs the reason and returns 0 on failure
  // (the temporary file is then removed).
  int Commit();
  void Abandon();

 private:
  std::string path_;
  std::string temporaryPath_;
  FILE* stream_ = nullptr;
  int slot_ = -1;  // where the temporary name is listed for ImageFile_RemoveUnfinished
};
