// Engine instance: creation defaults, accessors, error and status texts, callbacks, handle checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarn-core.h"
#include "velloc.h"
#include "velloc_instance.h"

namespace {

using IntGetter = int (*)(VellocStruct*, int32_t*);
using IntSetter = int (*)(VellocStruct*, int32_t);
using TextGetter = int (*)(VellocStruct*, char16_t*, int);
using TextSetter = int (*)(VellocStruct*, const char16_t*);

// Reads one text field through a copying getter into an 8192-unit buffer of zeros, expects the
// getter to return 1, and then trims the string at the first NUL so that only what the getter
// wrote comes back. 8192 is larger than every capacity in kTextAccessors, the largest of which is
// 4096.
std::u16string Text(TextGetter getter, VellocStruct* velloc) {
  std::u16string buffer(8192, u'\0');
  EXPECT_EQ(1, getter(velloc, buffer.data(), static_cast<int>(buffer.size())));
  // buffer.size() is still 8192 here, so the length of c_str() is the position of the terminator
  // the getter wrote, not the buffer's size.
  buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
  return buffer;
}

// Returns the whole file as one string; a file that cannot be opened gives empty text, which the
// log checks then report as a missed find.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Each test gets a freshly created instance and loses it in TearDown; tests that need a handle of
// their own create it outside this fixture.
class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, Velloc_Create(&velloc_)); }
  void TearDown() override {
    // Velloc_Destroy on a null handle variable ends the process (see NullArgumentsEndTheProcess),
    // so the fixture skips it when a test has already destroyed the instance.
    if (velloc_ != nullptr) {
      Velloc_Destroy(&velloc_);
    }
  }
  VellocStruct* velloc_ = nullptr;
};

// ---- Creation ------------------------------------------------------------------------------------

struct IntDefault {
  const char* field;
  IntGetter getter;
  int32_t expected;
};

// Expected value of every number field right after Velloc_Create. The only non-zero ones are
// ImageWaitLoop 1, MetaRefreshTimeout 10, RedirectMaximum 1, ImageQuality 100 and ImageSaveToDisk
// 1.
const IntDefault kIntDefaults[] = {
    {"PageTimeout", Velloc_GetPageTimeout, 0},
    {"DocumentWait", Velloc_GetDocumentWait, 0},
    {"DocumentWaitFlash", Velloc_GetDocumentWaitFlash, 0},
    {"ImageWait", Velloc_GetImageWait, 0},
    {"ImageWaitLoop", Velloc_GetImageWaitLoop, 1},
    {"MetaRefreshTimeout", Velloc_GetMetaRefreshTimeout, 10},
    {"RedirectMaximum", Velloc_GetRedirectMaximum, 1},
    {"RedirectCount", Velloc_GetRedirectCount, 0},
    {"HttpCode", Velloc_GetHttpCode, 0},
    {"DisableActiveX", Velloc_GetDisableActiveX, 0},
    {"DisableScripts", Velloc_GetDisableScripts, 0},
    {"BrowserWidth", Velloc_GetBrowserWidth, 0},
    {"BrowserHeight", Velloc_GetBrowserHeight, 0},
    {"BrowserWidthMinimum", Velloc_GetBrowserWidthMinimum, 0},
    {"BrowserHeightMinimum", Velloc_GetBrowserHeightMinimum, 0},
    {"BrowserWidthMaximum", Velloc_GetBrowserWidthMaximum, 0},
    {"BrowserHeightMaximum", Velloc_GetBrowserHeightMaximum, 0},
    {"BrowserVisible", Velloc_GetBrowserVisible, 0},
    {"ImageWidth", Velloc_GetImageWidth, 0},
    {"ImageHeight", Velloc_GetImageHeight, 0},
    {"ImageWidthMaximum", Velloc_GetImageWidthMaximum, 0},
    {"ImageHeightMaximum", Velloc_GetImageHeightMaximum, 0},
    {"ImageQuality", Velloc_GetImageQuality, 100},
    {"ImageGrayscale", Velloc_GetImageGrayscale, 0},
    {"ImageSaveToDisk", Velloc_GetImageSaveToDisk, 1},
    {"Verbose", Velloc_GetVerbose, 0},
    {"RedirectPending", Velloc_GetRedirectPending, 0},
    {"IgnoreErrors", Velloc_GetIgnoreErrors, 0},
};

struct TextDefault {
  const char* field;
  TextGetter getter;
  const char16_t* expected;
};

// Expected text fields after creation: ImageType is the only one that is not empty.
const TextDefault kTextDefaults[] = {
    {"ImageType", Velloc_GetImageType, u"jpg"},
    {"OutputPath", Velloc_GetOutputPath, u""},
    {"Url", Velloc_GetUrl, u""},
    {"Title", Velloc_GetTitle, u""},
    {"UserAgent", Velloc_GetUserAgent, u""},
    {"MetaKeywords", Velloc_GetMetaKeywords, u""},
    {"MetaDescription", Velloc_GetMetaDescription, u""},
    {"CustomHeaders", Velloc_GetCustomHeaders, u""},
    {"ResponseHeaders", Velloc_GetResponseHeaders, u""},
    {"PostData", Velloc_GetPostData, u""},
    {"RedirectUrl", Velloc_GetRedirectUrl, u""},
    {"CsvFilename", Velloc_GetCsvFilename, u""},
    {"ErrorText", Velloc_GetError, u""},
};

TEST_F(InstanceTest, NewInstanceHasTheDocumentedDefaults) {
  for (const IntDefault& row : kIntDefaults) {
    // A sentinel no default uses, so a getter that returns 1 without writing its output fails the
    // value check.
    int32_t value = -12345;
    EXPECT_EQ(1, row.getter(velloc_, &value)) << row.field;
    EXPECT_EQ(row.expected, value) << row.field;
  }
  for (const TextDefault& row : kTextDefaults) {
    EXPECT_EQ(std::u16string(row.expected), Text(row.getter, velloc_)) << row.field;
  }

  // Sentinels again: -1 for the zoom and the non-null pointer value 1 for the window and dispatch
  // outputs, so each getter must really write 0 or null.
  float zoom = -1.0f;
  EXPECT_EQ(1, Velloc_GetBrowserZoom(velloc_, &zoom));
  EXPECT_EQ(0.0f, zoom);
  EXPECT_EQ(1.0f, velloc_->WatermarkOpacity);
  EXPECT_EQ(0.0f, velloc_->WatermarkPositionX);

  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_EQ(1, Velloc_GetParentWindow(velloc_, &window));
  EXPECT_EQ(nullptr, window);
  EXPECT_EQ(1, Velloc_GetWindow(velloc_, &window));
  EXPECT_EQ(nullptr, window);
  IDispatch* top = reinterpret_cast<IDispatch*>(1);
  EXPECT_EQ(1, Velloc_GetTopDispatch(velloc_, &top));
  EXPECT_EQ(nullptr, top);

  // Entered state 0 as a change, coming from -1.
  int32_t state = -7;
  // Velloc_GetState's return differs from the other getters: the test expects 0 here with state 0,
  // and 1 after the state becomes 5 in StateChangesAreRecordedOnce.
  EXPECT_EQ(0, Velloc_GetState(velloc_, &state));
  EXPECT_EQ(0, state);
  // Creation enters state 0 through the ordinary state change: PreviousState is -1 and
  // StateChanged is 1. StateTime must exceed 1.0e9, which rules out a zero or a small elapsed
  // counter.
  EXPECT_EQ(-1, velloc_->PreviousState);
  EXPECT_EQ(1u, velloc_->StateChanged);
  EXPECT_GT(velloc_->StateTime, 1.0e9);
  EXPECT_EQ(0, Velloc_IsDocumentCompleteDone(velloc_));
  // OwnerThreadId holds the kernel thread id of the thread that called Velloc_Create.
  EXPECT_EQ(static_cast<uint32_t>(gettid()), velloc_->OwnerThreadId);
}

// All seven signals of a new instance exist and read as cleared.
TEST_F(InstanceTest, SignalsAreCreatedClear) {
  for (SIGNAL signal : {velloc_->PageTimerSignal, velloc_->DocumentWaitSignal, velloc_->ImageWaitSignal,
                        velloc_->PreparedSignal, velloc_->FinalSizeSignal, velloc_->FirstMeasureSignal,
                        velloc_->BrowserDoneSignal}) {
    ASSERT_NE(nullptr, signal);
    // Sentinel -1 so that Signal_Get must write the 0.
    int on = -1;
    EXPECT_EQ(1, Signal_Get(signal, &on));
    EXPECT_EQ(0, on);
  }
}

// Memory_GetCount reports the number of live blocks. Creating must raise it, and destroying must
// bring it back to exactly the earlier count, so every block the instance took is freed; Destroy
// also sets the caller's variable to null.
TEST(InstanceLifetime, DestroyClearsTheHandleAndReleasesTheMemory) {
  int64_t blocksBefore = 0;
  Memory_GetCount(&blocksBefore);
  VellocStruct* velloc = nullptr;
  ASSERT_EQ(1, Velloc_Create(&velloc));
  ASSERT_NE(nullptr, velloc);
  EXPECT_EQ(1, Velloc_IsValid(velloc));
  int64_t blocksAlive = 0;
  Memory_GetCount(&blocksAlive);
  EXPECT_GT(blocksAlive, blocksBefore);

  EXPECT_EQ(1, Velloc_Destroy(&velloc));
  EXPECT_EQ(nullptr, velloc);
  int64_t blocksAfter = 0;
  Memory_GetCount(&blocksAfter);
  EXPECT_EQ(blocksBefore, blocksAfter);
}

// Two instances created one after the other get consecutive numbers, and Velloc_GetInstanceCounter
// returns the number the next instance will receive.
TEST(InstanceLifetime, InstancesAreNumberedInCreationOrder) {
  VellocStruct* first = nullptr;
  VellocStruct* second = nullptr;
  Velloc_Create(&first);
  Velloc_Create(&second);
  EXPECT_EQ(first->InstanceNumber + 1, second->InstanceNumber);
  EXPECT_EQ(second->InstanceNumber + 1, Velloc_GetInstanceCounter());
  Velloc_Destroy(&first);
  Velloc_Destroy(&second);
}

// Threads of one process create instances at the same time: each must get its own number.
TEST(InstanceLifetime, InstancesOfManyThreadsGetDistinctNumbers) {
  // 4 threads times 50 creations give 200 numbers; the set must hold 200 entries, so no number is
  // handed out twice even when creations race.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::vector<uint32_t>> numbers(kThreads);
  std::vector<std::vector<uint32_t>> owners(kThreads);
  std::vector<uint32_t> threadIds(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own slot, and the main thread reads the slots only after join.
      threadIds[t] = static_cast<uint32_t>(gettid());
      for (int i = 0; i < kPerThread; ++i) {
        VellocStruct* velloc = nullptr;
        Velloc_Create(&velloc);
        numbers[t].push_back(velloc->InstanceNumber);
        owners[t].push_back(velloc->OwnerThreadId);
        Velloc_Destroy(&velloc);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<uint32_t> distinct;
  for (int t = 0; t < kThreads; ++t) {
    distinct.insert(numbers[t].begin(), numbers[t].end());
    for (uint32_t owner : owners[t]) {
      // Every instance must record the thread that created it, not the thread that first touched
      // the library.
      EXPECT_EQ(threadIds[t], owner);
    }
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), distinct.size());
}

// ---- Accessors -----------------------------------------------------------------------------------

struct IntAccessor {
  const char* field;
  IntSetter setter;
  IntGetter getter;
};

// Setter and getter pairs for every field of kIntDefaults except RedirectCount, which has no
// setter.
const IntAccessor kIntAccessors[] = {
    {"PageTimeout", Velloc_SetPageTimeout, Velloc_GetPageTimeout},
    {"DocumentWait", Velloc_SetDocumentWait, Velloc_GetDocumentWait},
    {"DocumentWaitFlash", Velloc_SetDocumentWaitFlash, Velloc_GetDocumentWaitFlash},
    {"ImageWait", Velloc_SetImageWait, Velloc_GetImageWait},
    {"ImageWaitLoop", Velloc_SetImageWaitLoop, Velloc_GetImageWaitLoop},
    {"MetaRefreshTimeout", Velloc_SetMetaRefreshTimeout, Velloc_GetMetaRefreshTimeout},
    {"RedirectMaximum", Velloc_SetRedirectMaximum, Velloc_GetRedirectMaximum},
    {"HttpCode", Velloc_SetHttpCode, Velloc_GetHttpCode},
    {"DisableActiveX", Velloc_SetDisableActiveX, Velloc_GetDisableActiveX},
    {"DisableScripts", Velloc_SetDisableScripts, Velloc_GetDisableScripts},
    {"BrowserWidth", Velloc_SetBrowserWidth, Velloc_GetBrowserWidth},
    {"BrowserHeight", Velloc_SetBrowserHeight, Velloc_GetBrowserHeight},
    {"BrowserWidthMinimum", Velloc_SetBrowserWidthMinimum, Velloc_GetBrowserWidthMinimum},
    {"BrowserHeightMinimum", Velloc_SetBrowserHeightMinimum, Velloc_GetBrowserHeightMinimum},
    {"BrowserWidthMaximum", Velloc_SetBrowserWidthMaximum, Velloc_GetBrowserWidthMaximum},
    {"BrowserHeightMaximum", Velloc_SetBrowserHeightMaximum, Velloc_GetBrowserHeightMaximum},
    {"BrowserVisible", Velloc_SetBrowserVisible, Velloc_GetBrowserVisible},
    {"ImageWidth", Velloc_SetImageWidth, Velloc_GetImageWidth},
    {"ImageHeight", Velloc_SetImageHeight, Velloc_GetImageHeight},
    {"ImageWidthMaximum", Velloc_SetImageWidthMaximum, Velloc_GetImageWidthMaximum},
    {"ImageHeightMaximum", Velloc_SetImageHeightMaximum, Velloc_GetImageHeightMaximum},
    {"ImageQuality", Velloc_SetImageQuality, Velloc_GetImageQuality},
    {"ImageGrayscale", Velloc_SetImageGrayscale, Velloc_GetImageGrayscale},
    {"ImageSaveToDisk", Velloc_SetImageSaveToDisk, Velloc_GetImageSaveToDisk},
    {"Verbose", Velloc_SetVerbose, Velloc_GetVerbose},
    {"RedirectPending", Velloc_SetRedirectPending, Velloc_GetRedirectPending},
    {"IgnoreErrors", Velloc_SetIgnoreErrors, Velloc_GetIgnoreErrors},
};

// Every setter gets its own value (negative ones included: nothing is clamped), and only then are
// all getters read, so that two accessors wired to one field show up.
int32_t DistinctValue(int row) {
  // The magnitudes 37·row+5 strictly increase with the row, so none of the 27 rows share a value.
  return (row % 2 == 0 ? -1 : 1) * (row * 37 + 5);  // -5, 42, -79, ...
}

// All setters run first and all getters afterwards; if a setter wrote another field, a later
// setter or the read-back would show a mismatch.
TEST_F(InstanceTest, NumberSettersStoreValuesUnchangedInTheirOwnField) {
  int row = 0;
  for (const IntAccessor& accessor : kIntAccessors) {
    EXPECT_EQ(1, accessor.setter(velloc_, DistinctValue(row++))) << accessor.field;
  }
  row = 0;
  for (const IntAccessor& accessor : kIntAccessors) {
    int32_t stored = 0;
    EXPECT_EQ(1, accessor.getter(velloc_, &stored)) << accessor.field;
    EXPECT_EQ(DistinctValue(row++), stored) << accessor.field;
  }

  // Compared with exact equality, so the zoom must come back bit for bit as set, with no rounding
  // on the way.
  EXPECT_EQ(1, Velloc_SetBrowserZoom(velloc_, 150.7f));
  float zoom = 0.0f;
  Velloc_GetBrowserZoom(velloc_, &zoom);
  EXPECT_EQ(150.7f, zoom);

  // Setters without a getter reach their fields.
  Velloc_SetImageCrop(velloc_, 1, 2, 3, 4);
  EXPECT_EQ(1, velloc_->ImageCrop.Left);
  EXPECT_EQ(2, velloc_->ImageCrop.Top);
  EXPECT_EQ(3, velloc_->ImageCrop.Right);
  EXPECT_EQ(4, velloc_->ImageCrop.Bottom);
  Velloc_SetWatermarkPosition(velloc_, 0.25f, -0.5f);
  Velloc_SetWatermarkOpacity(velloc_, 0.3f);
  EXPECT_EQ(0.25f, velloc_->WatermarkPositionX);
  EXPECT_EQ(-0.5f, velloc_->WatermarkPositionY);
  EXPECT_EQ(0.3f, velloc_->WatermarkOpacity);
  // Negative and out-of-range looking values are stored as they are, with no clamping.
  Velloc_SetImageResolution(velloc_, -96);
  Velloc_SetBrowserPrint(velloc_, 2);
  Velloc_SetFlashDetected(velloc_, 1);
  EXPECT_EQ(-96, velloc_->ImageResolution);
  EXPECT_EQ(2, velloc_->BrowserPrint);
  EXPECT_EQ(1, velloc_->FlashDetected);

  // Made-up handle values that are only stored and compared, never used as windows or objects.
  HWND parent = reinterpret_cast<HWND>(0x1000);
  HWND browser = reinterpret_cast<HWND>(0x2000);
  IDispatch* top = reinterpret_cast<IDispatch*>(0x3000);
  Velloc_SetParentWindow(velloc_, parent);
  Velloc_SetBrowserWindow(velloc_, browser);
  Velloc_SetTopDispatch(velloc_, top);
  HWND window = nullptr;
  Velloc_GetParentWindow(velloc_, &window);
  EXPECT_EQ(parent, window);
  Velloc_GetBrowserWindow(velloc_, &window);
  EXPECT_EQ(browser, window);
  IDispatch* dispatch = nullptr;
  Velloc_GetTopDispatch(velloc_, &dispatch);
  EXPECT_EQ(top, dispatch);
}

// A text setter with a way to read the field back.
struct TextAccessor {
  // Field name printed with a failing check.
  const char* field;
  TextSetter setter;
  std::u16string (*read)(VellocStruct*);
  // Size of the field's buffer in char16_t, terminator included, so at most capacity-1 characters
  // are kept.
  int capacity;
};

// Reads through a getter that copies into a caller buffer.
template <TextGetter getter>
std::u16string ReadWith(VellocStruct* velloc) {
  return Text(getter, velloc);
}

// Reads through a getter that hands out a pointer into the instance; the text is copied into a
// string at once.
template <int (*pointerGetter)(VellocStruct*, const char16_t**)>
std::u16string ReadPointer(VellocStruct* velloc) {
  const char16_t* text = nullptr;
  EXPECT_EQ(1, pointerGetter(velloc, &text));
  return text;
}

// Reads the member array directly, for path-sized fields that have a setter but no getter.
template <char16_t (VellocStruct::*field)[VELLOC_PATH_SIZE]>
std::u16string ReadField(VellocStruct* velloc) {
  return velloc->*field;
}

// Several setters appear twice, once with the copying getter and once with the pointer getter, so
// that both read paths are checked against the same capacity.
const TextAccessor kTextAccessors[] = {
    {"Title", Velloc_SetTitle, ReadWith<Velloc_GetTitle>, 2048},
    {"UserAgent", Velloc_SetUserAgent, ReadWith<Velloc_GetUserAgent>, 280},
    {"UserAgentPtr", Velloc_SetUserAgent, ReadPointer<Velloc_GetUserAgentPtr>, 280},
    {"CustomHeaders", Velloc_SetCustomHeaders, ReadWith<Velloc_GetCustomHeaders>, 4096},
    {"CustomHeadersPtr", Velloc_SetCustomHeaders, ReadPointer<Velloc_GetCustomHeadersPtr>, 4096},
    {"PostData", Velloc_SetPostData, ReadWith<Velloc_GetPostData>, 4096},
    {"ImageType", Velloc_SetImageType, ReadWith<Velloc_GetImageType>, 260},
    {"CsvFilename", Velloc_SetCsvFilename, ReadWith<Velloc_GetCsvFilename>, 260},
    {"Username", Velloc_SetUsername, ReadPointer<Velloc_GetUsernamePtr>, 260},
    {"Password", Velloc_SetPassword, ReadPointer<Velloc_GetPasswordPtr>, 260},
    {"HtmlFilename", Velloc_SetHtmlFilename, ReadField<&VellocStruct::HtmlFilename>, 260},
    {"LinkFilename", Velloc_SetLinkFilename, ReadField<&VellocStruct::LinkFilename>, 260},
    {"WatermarkFilename", Velloc_SetWatermarkFilename, ReadField<&VellocStruct::WatermarkFilename>, 260},
    {"Url", Velloc_SetUrl, ReadWith<Velloc_GetUrl>, 2083},
    {"UrlPtr", Velloc_SetUrl, ReadPointer<Velloc_GetUrlPtr>, 2083},
    {"NavigatedUrl", Velloc_SetNavigatedUrl, ReadPointer<Velloc_GetNavigatedUrlPtr>, 2083},
};

// Repeats 'a' to 'z'; for example Pattern(28) is the alphabet followed by "ab". A shorter pattern
// is always a prefix of a longer one, which lets the cut text be compared with substr.
std::u16string Pattern(size_t length) {
  std::u16string text;
  for (size_t i = 0; i < length; ++i) {
    text.push_back(static_cast<char16_t>(u'a' + i % 26));
  }
  return text;
}

TEST_F(InstanceTest, TextSettersCutAtCapacityMinusOne) {
  for (const TextAccessor& row : kTextAccessors) {
    const int capacity = row.capacity;
    // Fits exactly.
    std::u16string fits = Pattern(capacity - 1);
    // capacity-1 characters plus the terminator fill the buffer exactly, so nothing may be lost.
    EXPECT_EQ(1, row.setter(velloc_, fits.c_str())) << row.field;
    EXPECT_EQ(fits, row.read(velloc_)) << row.field;
    // One and many characters too long: cut, and the shorter earlier text leaves nothing behind.
    for (int extra : {1, 100}) {
      std::u16string tooLong = Pattern(capacity - 1 + extra);
      EXPECT_EQ(1, row.setter(velloc_, tooLong.c_str())) << row.field;
      // For UserAgent with capacity 280 and extra 100, a 379-character text must come back as its
      // first 279 characters.
      EXPECT_EQ(tooLong.substr(0, capacity - 1), row.read(velloc_)) << row.field << " +" << extra;
    }
    // A shorter text replaces a longer one.
    EXPECT_EQ(1, row.setter(velloc_, u"short")) << row.field;
    // The earlier cut text was longer, so this also checks that the terminator is written right
    // after "short".
    EXPECT_EQ(u"short", row.read(velloc_)) << row.field;
  }
}

// Each pass fills the buffer with '#' first, so any unit the getter writes beyond the given size
// would show.
TEST_F(InstanceTest, TextGettersCopyAtMostSizeMinusOneAndTerminate) {
  Velloc_SetTitle(velloc_, u"Example Domain");

  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Size 5 leaves room for 4 characters and the terminator: "Exam" then NUL at index 4, and index
  // 5 stays '#'.
  EXPECT_EQ(1, Velloc_GetTitle(velloc_, buffer, 5));
  EXPECT_EQ(std::u16string(u"Exam"), std::u16string(buffer));
  EXPECT_EQ(u'#', buffer[5]);  // nothing written past the given size

  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Size 1 holds only the terminator.
  EXPECT_EQ(1, Velloc_GetTitle(velloc_, buffer, 1));
  EXPECT_EQ(u'\0', buffer[0]);
  EXPECT_EQ(u'#', buffer[1]);

  // A size below 1 copies nothing at all.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Sizes of 0 and below still return 1 but leave the buffer untouched.
  EXPECT_EQ(1, Velloc_GetTitle(velloc_, buffer, 0));
  EXPECT_EQ(1, Velloc_GetTitle(velloc_, buffer, -3));
  EXPECT_EQ(u'#', buffer[0]);
}

// The pointer getters return the address of the instance's own field, so a held pointer shows
// later writes and lives only as long as the instance.
TEST_F(InstanceTest, PointerGettersHandOutTheInstancesOwnBuffer) {
  Velloc_SetUrl(velloc_, u"http://127.0.0.1/a");
  const char16_t* url = nullptr;
  Velloc_GetUrlPtr(velloc_, &url);
  EXPECT_EQ(velloc_->Url, url);
  // Written again: the same pointer shows the new text.
  Velloc_SetUrl(velloc_, u"http://127.0.0.1/b");
  EXPECT_EQ(std::u16string(u"http://127.0.0.1/b"), url);

  const char16_t* text = nullptr;
  Velloc_GetResponseHeadersPtr(velloc_, &text);
  EXPECT_EQ(velloc_->ResponseHeaders, text);
  Velloc_GetRedirectUrlPtr(velloc_, &text);
  EXPECT_EQ(velloc_->RedirectUrl, text);
}

TEST_F(InstanceTest, StateChangesAreRecordedOnce) {
  // The signal is set beforehand so that clearing it on a state change can be seen.
  Signal_Set(velloc_->BrowserDoneSignal, 1);
  // Cleared by hand so that the next call's effect on StateChanged stands alone.
  velloc_->StateChanged = 0;
  EXPECT_EQ(1, Velloc_SetState(velloc_, 0));  // the current state: nothing changes
  EXPECT_EQ(0u, velloc_->StateChanged);
  int on = 0;
  Signal_Get(velloc_->BrowserDoneSignal, &on);
  EXPECT_EQ(1, on);

  // A real change records the old state in PreviousState, sets StateChanged and clears
  // BrowserDoneSignal.
  EXPECT_EQ(1, Velloc_SetState(velloc_, 5));
  int32_t state = 0;
  EXPECT_EQ(1, Velloc_GetState(velloc_, &state));
  EXPECT_EQ(5, state);
  EXPECT_EQ(0, velloc_->PreviousState);
  EXPECT_EQ(1u, velloc_->StateChanged);
  Signal_Get(velloc_->BrowserDoneSignal, &on);
  EXPECT_EQ(0, on);  // a new state waits for the browser afresh

  // Reset brings state and previous state back to what creation leaves: 0 and -1.
  EXPECT_EQ(1, Velloc_Reset(velloc_));
  EXPECT_EQ(0, Velloc_GetState(velloc_, &state));
  EXPECT_EQ(-1, velloc_->PreviousState);
}

// ---- Error and status texts ----------------------------------------------------------------------

TEST_F(InstanceTest, ErrorsAccumulateInOrderEachClosedByAFullStop) {
  // Each message is appended and closed with ". ", so the text after two calls is "A. B. ".
  EXPECT_EQ(1, Velloc_SetError(velloc_, u"A"));
  EXPECT_EQ(1, Velloc_SetError(velloc_, u"B"));
  EXPECT_EQ(u"A. B. ", Text(Velloc_GetError, velloc_));

  // The message is a printf-style format whose %s takes a char16_t string.
  EXPECT_EQ(1, Velloc_SetError(velloc_, u"Page load timeout [%d] at %s", 30, u"http://x/"));
  EXPECT_EQ(u"A. B. Page load timeout [30] at http://x/. ", Text(Velloc_GetError, velloc_));

  const char16_t* text = nullptr;
  // The pointer getter hands out ErrorText itself.
  EXPECT_EQ(1, Velloc_GetErrorPtr(velloc_, &text));
  EXPECT_EQ(velloc_->ErrorText, text);
}

TEST_F(InstanceTest, AnEmptyErrorChangesNothing) {
  Velloc_SetError(velloc_, u"A");
  // An empty message returns 0 and appends nothing, also when the format only yields empty text.
  EXPECT_EQ(0, Velloc_SetError(velloc_, u""));
  EXPECT_EQ(0, Velloc_SetError(velloc_, u"%s", u""));
  EXPECT_EQ(u"A. ", Text(Velloc_GetError, velloc_));
}

TEST_F(InstanceTest, ErrorTextStaysWithinItsCapacity) {
  // 20 messages of 300 characters with their ". " give 6040 characters, far beyond the error
  // buffer.
  std::u16string message = Pattern(300);
  for (int i = 0; i < 20; ++i) {
    Velloc_SetError(velloc_, u"%s", message.c_str());
  }
  std::u16string error = Text(Velloc_GetError, velloc_);
  // The text never overruns its buffer: at most VELLOC_ERROR_SIZE-1 characters are kept.
  EXPECT_LE(error.size(), static_cast<size_t>(VELLOC_ERROR_SIZE - 1));
  // The start is 300 + 2 + 10 = 312 characters: the first message, its ". " and the start of the
  // second, so the earliest messages are kept and later ones are cut.
  EXPECT_EQ(message + u". " + message.substr(0, 10), error.substr(0, 312));
  // A message beyond the 512-character format buffer is cut, not spilled.
  velloc_->ErrorText[0] = 0;
  std::u16string huge = Pattern(1500);
  EXPECT_EQ(1, Velloc_SetError(velloc_, u"%s", huge.c_str()));
  error = Text(Velloc_GetError, velloc_);
  // 1500 characters are cut in formatting, so the stored text is well under 520 even with the
  // added ". ".
  EXPECT_LT(error.size(), 520u);
  EXPECT_EQ(huge.substr(0, 100), error.substr(0, 100));
}

// Counts status callbacks and keeps the last instance and text passed.
struct StatusRecord {
  int calls = 0;
  VellocStruct* velloc = nullptr;
  std::u16string text;
};

// Keeps a copy of the text rather than the pointer, so the checks after the call do not depend on
// the caller's buffer.
int RecordStatus(VellocStruct* velloc, void* user, const char16_t* text) {
  auto* record = static_cast<StatusRecord*>(user);
  ++record->calls;
  record->velloc = velloc;
  record->text = text;
  return 0;
}

TEST_F(InstanceTest, StatusTextGoesToTheStatusCallback) {
  // Without a callback, Velloc_Status still returns 1.
  EXPECT_EQ(1, Velloc_Status(velloc_, u"no callback yet"));

  StatusRecord record;
  Velloc_SetStatusCallback(velloc_, &record, RecordStatus);
  // "%2.01f" with 30.0 formats as "30.0".
  EXPECT_EQ(1, Velloc_Status(velloc_, u"Waiting %2.01f seconds for page to load", 30.0));
  EXPECT_EQ(1, record.calls);
  EXPECT_EQ(velloc_, record.velloc);
  EXPECT_EQ(u"Waiting 30.0 seconds for page to load", record.text);

  std::u16string tooLong = Pattern(1000);
  // A 1000-character status reaches the callback cut to at most 259 characters, and what arrives
  // is a prefix of the input.
  Velloc_Status(velloc_, u"%s", tooLong.c_str());
  EXPECT_EQ(2, record.calls);
  EXPECT_LE(record.text.size(), 259u);
  EXPECT_EQ(tooLong.substr(0, record.text.size()), record.text);
}

// The debug log is process-wide: these run in a child process of their own.
class InstanceLogTest : public ::testing::Test {
 protected:
  // The child is forked, not started anew, so that it writes to the file named here.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    // The process id in the name keeps test processes running side by side from sharing one log
    // file.
    path_ = ::testing::TempDir() + "velloc-instance-" + std::to_string(getpid()) + ".log";
    // Removes a file left by an earlier run so the reads see only this child's output.
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  // Widens byte by byte, which carries only ASCII paths correctly.
  std::u16string Path16() const { return std::u16string(path_.begin(), path_.end()); }
  std::string path_;
};

// In the child, an error is logged at once as "Error: ..."; status and Report lines appear only
// after Verbose is set, and a Report line reads "Name: value".
TEST_F(InstanceLogTest, ErrorsAreLoggedAndStatusOnlyWhenVerbose) {
  EXPECT_EXIT(
      {
        Debug_Init(Path16().c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT);
        VellocStruct* velloc = nullptr;
        Velloc_Create(&velloc);
        Velloc_SetError(velloc, u"Cannot create browser window");
        Velloc_Status(velloc, u"quiet status");
        Velloc_Report(velloc, u"Url", u"%s", u"http://quiet/");
        Velloc_SetVerbose(velloc, 1);
        Velloc_Status(velloc, u"loud status %d", 7);
        Velloc_Report(velloc, u"Elapsed", u"%ds", 3);
        Velloc_Destroy(&velloc);
        Debug_Uninit();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Read only after the child has exited, after Debug_Uninit has run.
  std::string log = ReadFile(path_);
  EXPECT_NE(std::string::npos, log.find("Error: Cannot create browser window\n")) << log;
  EXPECT_NE(std::string::npos, log.find("loud status 7\n")) << log;
  EXPECT_NE(std::string::npos, log.find("Elapsed: 3s")) << log;
  // "quiet" would match both the quiet status and the quiet report URL, so neither may reach the
  // log.
  EXPECT_EQ(std::string::npos, log.find("quiet")) << log;
}

// Velloc_DllInit starts logging to the named file like Debug_Init, and an instance can be used
// between it and Velloc_DllUninit.
TEST_F(InstanceLogTest, LibraryStartAndStopAroundAnInstance) {
  EXPECT_EXIT(
      {
        int ok = Velloc_DllInit(Path16().c_str(), DEBUG_FLAG_FILE | DEBUG_FLAG_NOSTDOUT);
        ok &= Velloc_GetModuleInstance() != nullptr ? 1 : 0;  // this library's own module
        VellocStruct* velloc = nullptr;
        ok &= Velloc_Create(&velloc);
        ok &= Velloc_SetError(velloc, u"after start");
        ok &= Velloc_Destroy(&velloc);
        ok &= Velloc_DllUninit();
        exit(ok == 1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  // The error written between start and stop must be in the log file.
  EXPECT_NE(std::string::npos, ReadFile(path_).find("Error: after start\n"));
}

// ---- Callbacks -----------------------------------------------------------------------------------

struct CallbackRecord {
  // Names of the callbacks in call order.
  std::vector<std::string> calls;
};

int OnProgress(VellocStruct*, void* user, float percent) {
  static_cast<CallbackRecord*>(user)->calls.push_back("progress " + std::to_string(static_cast<int>(percent)));
  return 0;
}
int OnDocument(VellocStruct*, void* user, IHTMLDocument2* document) {
  static_cast<CallbackRecord*>(user)->calls.push_back(document == nullptr ? "document null" : "document");
  return 0;
}
// Logs the incoming save flag and then writes 0 back, so the test sees the out parameter travel in
// both directions.
int OnCapture(VellocStruct*, void* user, HBITMAP, int32_t* saveToFile) {
  static_cast<CallbackRecord*>(user)->calls.push_back("capture " + std::to_string(*saveToFile));
  *saveToFile = 0;
  return 0;
}
// Returns 1 so the test can see that the function handed back by the getter was the one called.
int32_t OnExit(void* user) {
  static_cast<CallbackRecord*>(user)->calls.push_back("exit");
  return 1;
}

// Callbacks are called directly through the pointers and user values the getters return, so the
// record holds exactly the test's call order.
TEST_F(InstanceTest, CallbacksAreStoredWithTheirUserValuesAndCalledBack) {
  CallbackRecord record;
  StatusRecord status;
  EXPECT_EQ(1, Velloc_SetProgressCallback(velloc_, &record, OnProgress));
  EXPECT_EQ(1, Velloc_SetStatusCallback(velloc_, &status, RecordStatus));
  EXPECT_EQ(1, Velloc_SetDocumentCallback(velloc_, &record, OnDocument));
  EXPECT_EQ(1, Velloc_SetCaptureCallback(velloc_, &record, OnCapture));
  EXPECT_EQ(1, Velloc_SetExitCallback(velloc_, &record, OnExit));

  void* user = nullptr;
  VellocProgressCallback progress = nullptr;
  EXPECT_EQ(1, Velloc_GetProgressCallback(velloc_, &user, &progress));
  EXPECT_EQ(&record, user);
  progress(velloc_, user, 50.0f);

  VellocStatusCallback statusCallback = nullptr;
  EXPECT_EQ(1, Velloc_GetStatusCallback(velloc_, &user, &statusCallback));
  EXPECT_EQ(&status, user);
  EXPECT_EQ(&RecordStatus, statusCallback);

  VellocDocumentCallback document = nullptr;
  EXPECT_EQ(1, Velloc_GetDocumentCallback(velloc_, &user, &document));
  document(velloc_, user, nullptr);

  VellocCaptureCallback capture = nullptr;
  EXPECT_EQ(1, Velloc_GetCaptureCallback(velloc_, &user, &capture));
  int32_t saveToFile = 1;
  capture(velloc_, user, nullptr, &saveToFile);
  // The capture callback's write to saveToFile reaches the caller.
  EXPECT_EQ(0, saveToFile);

  VellocExitCallback exitCallback = nullptr;
  EXPECT_EQ(1, Velloc_GetExitCallback(velloc_, &user, &exitCallback));
  EXPECT_EQ(1, exitCallback(user));

  EXPECT_EQ((std::vector<std::string>{"progress 50", "document null", "capture 1", "exit"}), record.calls);
}

TEST_F(InstanceTest, CallbacksStartUnset) {
  // Non-null sentinels: the getter must overwrite both with null.
  void* user = reinterpret_cast<void*>(1);
  VellocExitCallback exitCallback = OnExit;
  EXPECT_EQ(1, Velloc_GetExitCallback(velloc_, &user, &exitCallback));
  EXPECT_EQ(nullptr, user);
  EXPECT_EQ(nullptr, exitCallback);
}

// ---- Handle checks -------------------------------------------------------------------------------

// A record of another module: its first field points at a different tag.
struct ForeignRecord {
  const char* tag;
};
const char* const kForeignTag = "MutexStruct (tarn-core)";

TEST(InstanceHandle, IsValidRejectsNullAndForeignRecordsQuietly) {
  ForeignRecord foreign{kForeignTag};
  // Null returns 0 here without ending the process, unlike the handle check inside the accessors.
  EXPECT_EQ(0, Velloc_IsValid(nullptr));
  EXPECT_EQ(0, Velloc_IsValid(reinterpret_cast<VellocStruct*>(&foreign)));
  // The same text at another address is still foreign: tags compare by address.
  std::string copy = VELLOC_TAG;
  // Same characters as VELLOC_TAG but at another address.
  ForeignRecord lookalike{copy.c_str()};
  EXPECT_EQ(0, Velloc_IsValid(reinterpret_cast<VellocStruct*>(&lookalike)));
}

// An accessor given a bad handle ends the process with exit code 1: a null handle prints "Invalid
// pointer" and a record with another tag prints "Unexpected type pointer".
TEST(InstanceHandleDeathTest, NullOrForeignHandleEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Velloc_SetImageWidth(nullptr, 5), ::testing::ExitedWithCode(1), "Invalid pointer");
  ForeignRecord foreign{kForeignTag};
  EXPECT_EXIT(Velloc_SetImageWidth(reinterpret_cast<VellocStruct*>(&foreign), 5), ::testing::ExitedWithCode(1),
              "Unexpected type pointer");
}

// Null text, output and callback arguments, and a null handle variable for Velloc_Create, end the
// process with exit code 1 and "Invalid pointer".
TEST(InstanceHandleDeathTest, NullArgumentsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VellocStruct* velloc = nullptr;
  Velloc_Create(&velloc);
  EXPECT_EXIT(Velloc_SetTitle(velloc, nullptr), ::testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(Velloc_GetImageWidth(velloc, nullptr), ::testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(Velloc_SetExitCallback(velloc, nullptr, nullptr), ::testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(Velloc_Create(nullptr), ::testing::ExitedWithCode(1), "Invalid pointer");
  Velloc_Destroy(&velloc);
  // Destroying twice: the cleared handle variable is caught.
  EXPECT_EXIT(Velloc_Destroy(&velloc), ::testing::ExitedWithCode(1), "Invalid pointer");
}

}  // namespace
