// The message box hook part: the message boxes of the page (alerts, confirmations and the control's
// own warnings) are answered from the machine's rule file; a box no rule answers is put once to the
// person at the machine, whose answer becomes a new rule. The rule file is shared by every process
// of the machine and read and written under one machine-wide lock; a job reads it once.
#include <memory>
#include <string>

#include "clientsite_record.h"
#include "com_objects.h"
#include "message_box.h"
#include "messagebox_job_rules.h"
#include "messagebox_rules.h"
#include "velloc_instance.h"
#include "tarn-core.h"
#include "tarn-str.h"

namespace {

using velloc::MessageBoxAnswer;
using velloc::MessageBoxSource;

const char16_t kRuleFileMutex[] = u"Global\\VlAutomation";
const char16_t kPromptCaption[] = u"Velloc Automation";
const char kPromptFormat[] =
    "Velloc has detected an Internet Explorer message box. Please select the appropriate response for this "
    "message box, so that Velloc can automatically select the correct response in the future.\n\n%s\n%s\n";
constexpr int kPromptSize = 512;
constexpr int kDebugUrlBytes = 2083;
// Another process may be asking its person: wait for that, and a little more, but not for ever.
constexpr uint32_t kLockWaitMs =
    static_cast<uint32_t>(velloc::kMessageBoxPersonLimit.count()) + 60 * 1000;

// The machine-wide lock of the rule file, held for the whole read, question and write.
class RuleFileLock {
 public:
  RuleFileLock() {
    if (!Mutex_Create(&mutex_)) return;
    Mutex_SetEveryone(mutex_, 1);
    Mutex_SetName(mutex_, kRuleFileMutex);
    held_ = Mutex_Lock(mutex_, kLockWaitMs, __FILE__, __LINE__) == 1;
  }
  ~RuleFileLock() {
    if (held_) Mutex_Unlock(mutex_, __FILE__, __LINE__);
    if (mutex_) Mutex_Destroy(&mutex_);
  }
  RuleFileLock(const RuleFileLock&) = delete;
  RuleFileLock& operator=(const RuleFileLock&) = delete;
  bool Held() const { return held_; }

 private:
  MutexStruct* mutex_ = nullptr;
  bool held_ = false;
};

// The engine's page address, for the record of where a box was met.
std::string DebugUrl(VellocStruct* engine) {
  const char16_t* url = nullptr;
  if (engine == nullptr || !Velloc_GetUrlPtr(engine, &url) || url == nullptr) return "";
  std::string bytes = velloc::Utf16ToUtf8(std::u16string(url));
  if (bytes.size() > kDebugUrlBytes - 1) bytes.resize(kDebugUrlBytes - 1);
  return bytes;
}

MessageBoxAnswer AskPerson(const std::string& caption, const char16_t* text, DWORD type) {
  char prompt[kPromptSize] = "";
  const std::string text8 = velloc::Utf16ToUtf8(std::u16string(text));
  Str_Format(prompt, kPromptSize, kPromptFormat, caption.c_str(), text8.c_str());
  return velloc::MessageBox_Ask(kPromptCaption, velloc::Utf8ToUtf16(prompt), type, velloc::kMessageBoxPersonLimit);
}

}  // namespace

HRESULT MessageBoxHookPart::QueryInterface(REFIID riid, void** object) {
  return velloc::QuerySingleInterface(static_cast<IDocHostShowUI*>(this), riid, object, {&IID_IDocHostShowUI});
}

messagebox_rules::JobRules& MessageBoxHookPart::RulesOfThisJob(const std::u16string& path) {
  ClientSiteStruct* site = Site();
  VellocStruct* engine = Engine();
  // Without a job to belong to, the file is read for this box alone.
  const uint32_t job = engine != nullptr ? engine->JobNumber : 0;
  if (!site->JobRules || engine == nullptr || site->JobRulesJob != job || site->JobRules->Path() != path) {
    site->JobRules = std::make_unique<messagebox_rules::JobRules>(path);
    site->JobRulesJob = job;
  }
  return *site->JobRules;
}

HRESULT MessageBoxHookPart::ShowMessage(HWND, LPOLESTR text, LPOLESTR caption, DWORD type, LPOLESTR, DWORD,
                                        LRESULT* result) {
  if (result != nullptr) *result = 0;
  if (text == nullptr || caption == nullptr) return E_NOTIMPL;
  if (result == nullptr) return E_POINTER;
  const std::string matchText = messagebox_rules::MatchText(text);
  const std::string matchCaption = messagebox_rules::MatchCaption(caption);
  const std::u16string path = messagebox_rules::RuleFilePath();

  RuleFileLock lock;
  if (!lock.Held()) {
    *result = velloc::MessageBox_DefaultButton(type);
    DEBUG_LOG("Error: Message box rule file lock not obtained: [%s] answered with its default button %d\n",
              matchCaption.c_str(), static_cast<int>(*result));
    return S_OK;
  }
  messagebox_rules::JobRules& rules = RulesOfThisJob(path);
  const messagebox_rules::RuleAnswer rule = rules.Find(matchText, matchCaption);
  if (rule.result != 0) {
    *result = rule.result;
    DEBUG_LOG("Message box [%s] [%s] answered %s by a rule\n", matchCaption.c_str(), matchText.c_str(),
              messagebox_rules::NameOfResult(rule.result));
    return S_OK;
  }
  if (rule.matched && !rule.debugInfo.empty()) DEBUG_LOG("%s\n", rule.debugInfo.c_str());

  // A box with an OK button alone has only one answer: nobody needs to be asked for it.
  bool answerKnown = true;
  if ((type & MB_TYPEMASK) != MB_OK) {
    const MessageBoxAnswer answer = AskPerson(matchCaption, text, type);
    *result = answer.button;
    answerKnown = answer.source == MessageBoxSource::Person;
  } else {
    *result = IDOK;
  }
  const char* name = messagebox_rules::NameOfResult(static_cast<int>(*result));
  if (!answerKnown) {
    // A rule records a person's answer; the default given in their place is for this box only.
    DEBUG_LOG("Message box [%s] [%s] answered %s for this time only\n", matchCaption.c_str(), matchText.c_str(),
              name);
    return S_OK;
  }
  rules.Keep(matchText, matchCaption, name, DebugUrl(Engine()));
  return S_OK;
}

HRESULT MessageBoxHookPart::ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) {
  return E_NOTIMPL;
}
