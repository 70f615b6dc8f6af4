// The job list's runs: jobs go one at a time to a single pool thread, which runs the engine; what the
// pool thread has to tell the dialog travels to the GTK thread as idle callbacks.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "com.h"
#include "tarn-str.h"
#include "thread.h"
#include "velloc.h"
#include "vellocgui_dialog.h"
#include "vellocgui_icons.h"

namespace velloc::gui {
namespace {

// Interval of the busy-icon animation. With the twelve frames 2 to 13, one full turn takes 1.2 s.
constexpr guint kAnimationMs = 100;
// How often StopRun's timeout polls the pool's queue while a stop is under way.
constexpr guint kStopPollMs = 50;
// A window that closes during a run waits this long at most for the engine to let go of its page.
constexpr uint32_t kCloseWaitMs = 60000;

// Runs `work` on the GTK thread; safe from any thread.
void PostToDialog(std::function<void()> work) {
  // The heap copy belongs to the idle source. The destroy notify deletes it after the single call,
  // or when the source is removed without running.
  auto* task = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// True only when the signal can be read and holds a nonzero value; a failed read counts as no
// stop.
bool StopRequested(VellocGuiStruct* gui) {
  int state = 0;
  return Signal_Get(gui->stop, &state) && state != 0;
}

// Linear scan that compares the job pointer stored in each row and leaves iter on the match. It
// returns false when the row is gone, so callers skip the update.
bool FindRow(VellocGuiStruct* gui, VellocJobStruct* job, GtkTreeIter* iter) {
  GtkTreeModel* model = GTK_TREE_MODEL(gui->store);
  for (gboolean more = gtk_tree_model_get_iter_first(model, iter); more; more = gtk_tree_model_iter_next(model, iter)) {
    gpointer rowJob = nullptr;
    gtk_tree_model_get(model, iter, kColumnJob, &rowJob, -1);
    if (rowJob == job) return true;
  }
  return false;
}

void SetRowStatus(VellocGuiStruct* gui, VellocJobStruct* job, const std::string& text) {
  GtkTreeIter iter;
  if (FindRow(gui, job, &iter)) gtk_list_store_set(gui->store, &iter, kColumnStatus, text.c_str(), -1);
}

// Zeroing the id makes a second call harmless.
void StopRowTimer(VellocJobStruct* job) {
  if (job->timer != 0) g_source_remove(job->timer);
  job->timer = 0;
}

// A range of 0 gives 0 instead of dividing by zero, and the result is capped at 1. For example,
// done 3 of range 4 gives 0.75.
void ShowProgress(VellocGuiStruct* gui) {
  const double fraction =
      gui->progressRange > 0 ? std::min(1.0, static_cast<double>(gui->progressDone) / gui->progressRange) : 0.0;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(gui->progress), fraction);
}

// The start button stays enabled in both states because it also serves as Stop. Settings, folder
// and output path are locked while running.
void EnterRunning(VellocGuiStruct* gui, bool running) {
  gui->running = running;
  gtk_button_set_label(GTK_BUTTON(gui->startButton), running ? "_Stop" : "_Start");
  gtk_widget_set_sensitive(gui->startButton, TRUE);
  gtk_widget_set_sensitive(gui->settingsButton, !running);
  gtk_widget_set_sensitive(gui->folderButton, !running);
  gtk_widget_set_sensitive(gui->outputEntry, !running);
}

// Back to idle after a stop: every row still busy shows the stopped icon.
void EnterIdleAfterStop(VellocGuiStruct* gui) {
  ThreadPool_SetThreadCount(0);
  Signal_Set(gui->stop, 0);
  // Clearing stopping ends StopRun's poll timeout, which checks this flag, and allows a later
  // stop.
  gui->stopping = false;
  gui->pending = 0;
  for (auto& job : gui->jobs) {
    StopRowTimer(job.get());
    // Only rows showing an animation frame turn to stopped; idle and captured rows keep their
    // icons.
    if (job->icon >= kIconBusyFirst && job->icon <= kIconBusyLast) SetRowIcon(gui, job.get(), kIconStopped);
  }
  EnterRunning(gui, false);
}

// ---- Engine callbacks (pool thread) ----

int OnProgress(VellocStruct*, void*, float) { return 1; }

// "Done" is dropped here. Any other text is converted on the pool thread and posted with gui, job
// and runId copied, so the GTK side can discard it after the window closed or once a newer run
// began.
int OnStatus(VellocStruct*, void* user, const char16_t* text) {
  auto* job = static_cast<VellocJobStruct*>(user);
  std::u16string status = text != nullptr ? text : u"";
  if (status == u"Done") return 1;
  VellocGuiStruct* gui = job->gui;
  const unsigned runId = job->runId;
  PostToDialog([gui, job, runId, line = Utf16ToUtf8(status)] {
    if (!gui->closed && runId == gui->runId) SetRowStatus(gui, job, line);
  });
  return 1;
}

// Polled by the engine. It returns 1 once the stop signal is set.
int32_t OnExit(void* user) { return StopRequested(static_cast<VellocGuiStruct*>(user)) ? 1 : 0; }

// A width or height override reaches the engine only when its "Enabled" value is exactly 1. Number
// returns 0 for a name not in the table.
void ApplySettings(VellocStruct* velloc, const Settings& s) {
  Velloc_SetDocumentWait(velloc, s.Number(u"Wait Document"));
  Velloc_SetPageTimeout(velloc, s.Number(u"Timeout Page"));
  Velloc_SetMetaRefreshTimeout(velloc, s.Number(u"Timeout Meta Refresh"));
  if (s.Number(u"Image Width Enabled") == 1) Velloc_SetImageWidth(velloc, s.Number(u"Image Width"));
  if (s.Number(u"Image Height Enabled") == 1) Velloc_SetImageHeight(velloc, s.Number(u"Image Height"));
  Velloc_SetImageQuality(velloc, s.Number(u"Image Quality"));
  Velloc_SetImageGrayscale(velloc, s.Number(u"Image Grayscale"));
  if (s.Number(u"Browser Width Enabled") == 1) Velloc_SetBrowserWidth(velloc, s.Number(u"Browser Width"));
  if (s.Number(u"Browser Height Enabled") == 1) Velloc_SetBrowserHeight(velloc, s.Number(u"Browser Height"));
  Velloc_SetBrowserWidthMinimum(velloc, s.Number(u"Browser Width Minimum"));
  Velloc_SetBrowserWidthMaximum(velloc, s.Number(u"Browser Width Maximum"));
  Velloc_SetBrowserHeightMinimum(velloc, s.Number(u"Browser Height Minimum"));
  Velloc_SetBrowserHeightMaximum(velloc, s.Number(u"Browser Height Maximum"));
}

// An empty path or anything other than a regular file counts as missing.
bool FileExists(const std::u16string& path) {
  struct stat info {};
  return !path.empty() && stat(Utf16ToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// ---- Pool thread ----

void RunJob(void* argument) {
  auto* job = static_cast<VellocJobStruct*>(argument);
  VellocGuiStruct* gui = job->gui;
  int state = 0;
  // A job that was queued before a stop returns here without ever creating an engine.
  Signal_Wait(gui->stop, &state, 10, __FILE__, __LINE__);
  if (state != 0 || StopRequested(gui)) return;

  VellocStruct* velloc = nullptr;
  // If creation fails, the job ends uncaptured and the row keeps its idle state.
  if (!Velloc_Create(&velloc)) return;
  Velloc_SetProgressCallback(velloc, job, &OnProgress);
  Velloc_SetStatusCallback(velloc, job, &OnStatus);
  Velloc_SetExitCallback(velloc, gui, &OnExit);
  // Reads the copies StartRun made, not the live settings the dialog may edit later.
  ApplySettings(velloc, gui->runSettings);
  Velloc_SetOutputPath(velloc, gui->outputPath.c_str());
  Velloc_SetUrl(velloc, job->url.c_str());
  if (!job->options.empty()) Velloc_SetOptionsFromCommandLine(velloc, job->options.c_str());

  // captured is set only when Open succeeds and the file the engine names exists as a regular
  // file.
  if (Velloc_Open(velloc, job->url.c_str())) {
    char16_t name[kImageNameCapacity] = u"";
    Velloc_GetImageFilename(velloc, name, kImageNameCapacity);
    job->imageFile = name;
    if (FileExists(job->imageFile)) job->captured = true;
  }
  Velloc_Destroy(&velloc);
}

// Each pool thread initializes OLE when it starts and uninitializes it when it ends; StartRun
// installs both callbacks.
void ThreadStart(void*) { OleInitialize(nullptr); }
void ThreadEnd(void*) { OleUninitialize(); }

void OnJobStart(void* context, void* argument, int32_t queued) {
  auto* gui = static_cast<VellocGuiStruct*>(context);
  auto* job = static_cast<VellocJobStruct*>(argument);
  const unsigned runId = job->runId;
  PostToDialog([gui, job, runId, queued] {
    if (gui->closed || runId != gui->runId || !gui->running || StopRequested(gui)) return;
    // The range only grows. With 3 jobs selected and queued reported as 5, the bar is measured
    // against 5.
    gui->progressRange = std::max(gui->progressRange, static_cast<int>(queued));
    // Stopping any earlier timer first leaves at most one animation per row.
    StopRowTimer(job);
    job->timer = g_timeout_add(kAnimationMs, [](gpointer data) -> gboolean {
      auto* timedJob = static_cast<VellocJobStruct*>(data);
      // Always continues, and only StopRowTimer removes it. While a stop is pending it keeps
      // firing but leaves the icon alone.
      if (!StopRequested(timedJob->gui)) SetRowIcon(timedJob->gui, timedJob, NextBusyIcon(timedJob->icon));
      return G_SOURCE_CONTINUE;
    }, job);
  });
}

// Runs under the pool's job lock: it only posts.
void OnJobEnd(void* context, void* argument, int32_t) {
  auto* gui = static_cast<VellocGuiStruct*>(context);
  auto* job = static_cast<VellocJobStruct*>(argument);
  const unsigned runId = job->runId;
  PostToDialog([gui, job, runId] {
    if (gui->closed || runId != gui->runId) return;
    StopRowTimer(job);
    // The captured icon is set even after the run stopped, but progress and pending change only
    // while running.
    if (job->captured) SetRowIcon(gui, job, kIconCaptured);
    if (!gui->running) return;
    ++gui->progressDone;
    ShowProgress(gui);
    // Clamped at 0 so that a late end after a reset cannot go negative.
    gui->pending = std::max(0, gui->pending - 1);
    // When the last job ends the dialog goes idle, unless a stop is under way; then StopRun's poll
    // or StopRunNow finishes the job.
    if (!StopRequested(gui) && gui->pending == 0) EnterRunning(gui, false);
  });
}

}  // namespace

// The icon is recorded on the job even when no row is found, so NextBusyIcon continues from it.
void SetRowIcon(VellocGuiStruct* gui, VellocJobStruct* job, int icon) {
  job->icon = icon;
  GtkTreeIter iter;
  if (FindRow(gui, job, &iter)) gtk_list_store_set(gui->store, &iter, kColumnIcon, RowIcon(icon), -1);
}

// A line starting with '/' is a command line: its url argument becomes the URL and the whole line
// the options. Any other text is the URL itself. A rejected line gets no row, and the unique_ptr
// frees the job.
void AddJobFromText(VellocGuiStruct* gui, const std::u16string& text) {
  auto job = std::make_unique<VellocJobStruct>();
  job->gui = gui;
  if (!text.empty() && text[0] == u'/') {
    if (text.size() >= kOptionsCapacity) {
      DEBUG_LOG("Error: Job line longer than %d characters\n", static_cast<int>(kOptionsCapacity - 1));
      return;
    }
    std::vector<char16_t> url(text.size() + 1, u'\0');
    // A line with no url argument, or an empty one, is dropped without a log entry.
    if (!Args_GetValue(text.c_str(), u"url", url.data(), static_cast<int>(url.size())) || url[0] == 0) return;
    job->url = url.data();
    job->options = text;
  } else {
    job->url = text;
  }
  // A URL the engine cannot hold whole is refused rather than cut.
  if (job->url.size() >= kUrlCapacity) {
    DEBUG_LOG("Error: Url is longer than %d characters\n", static_cast<int>(kUrlCapacity - 1));
    return;
  }
  GtkTreeIter iter;
  gtk_list_store_append(gui->store, &iter);
  gtk_list_store_set(gui->store, &iter, kColumnIcon, RowIcon(kIconIdle), kColumnUrl, Utf16ToUtf8(job->url).c_str(),
                     kColumnStatus, "", kColumnJob, job.get(), -1);
  gui->jobs.push_back(std::move(job));
}

void StartRun(VellocGuiStruct* gui) {
  GtkTreeModel* model = GTK_TREE_MODEL(gui->store);
  // An empty list shows an error and starts nothing.
  if (gtk_tree_model_iter_n_children(model, nullptr) == 0) {
    ShowMessage(gui->window, "No urls to process", GTK_MESSAGE_ERROR);
    return;
  }
  gui->outputPath = Utf8ToUtf16(gtk_entry_get_text(GTK_ENTRY(gui->outputEntry)));
  gui->runSettings = gui->settings;
  ThreadPool_SetThreadStartCallback(nullptr, &ThreadStart);
  ThreadPool_SetThreadEndCallback(nullptr, &ThreadEnd);
  ThreadPool_SetJobStartCallback(gui, &OnJobStart);
  ThreadPool_SetJobEndCallback(gui, &OnJobEnd);
  // Bumping runId makes every post still pending from an older run a no-op.
  ++gui->runId;
  EnterRunning(gui, true);

  // The selected rows, or all of them when none is selected.
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(gui->list));
  const bool onlySelected = gtk_tree_selection_count_selected_rows(selection) > 0;
  std::vector<VellocJobStruct*> toRun;
  GtkTreeIter iter;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
    if (onlySelected && !gtk_tree_selection_iter_is_selected(selection, &iter)) continue;
    gpointer job = nullptr;
    gtk_tree_model_get(model, &iter, kColumnJob, &job, -1);
    toRun.push_back(static_cast<VellocJobStruct*>(job));
    // Clears the old status of each row about to run.
    gtk_list_store_set(gui->store, &iter, kColumnStatus, "", -1);
  }
  gui->pending = 0;
  // The range starts at the number of rows chosen, and OnJobStart may raise it.
  gui->progressRange = static_cast<int>(toRun.size());
  gui->progressDone = 0;
  ShowProgress(gui);

  // A single pool thread makes the jobs run one after another.
  ThreadPool_SetThreadCount(1);
  for (VellocJobStruct* job : toRun) {
    SetRowIcon(gui, job, kIconIdle);
    StopRowTimer(job);
    job->imageFile.clear();
    job->captured = false;
    job->runId = gui->runId;
    // pending counts only jobs the pool accepted; a job that failed to queue stays idle.
    if (ThreadPool_AddJob(job, &RunJob)) {
      ++gui->pending;
    } else {
      DEBUG_LOG("Error: Unable to queue the job [%!s]\n", job->url.c_str());
    }
  }
  // If nothing could be queued, the dialog returns to idle at once.
  if (gui->pending == 0) EnterRunning(gui, false);
}

void StopRun(VellocGuiStruct* gui) {
  // Ignored when idle or when a stop is already in progress.
  if (!gui->running || gui->stopping) return;
  gui->stopping = true;
  gtk_button_set_label(GTK_BUTTON(gui->startButton), "Stopping..");
  gtk_widget_set_sensitive(gui->startButton, FALSE);
  Signal_Set(gui->stop, 1);
  // Jobs still waiting return at once once they see the signal; the running one is abandoned by the
  // engine through its exit callback. The dialog keeps working meanwhile and looks back every 50 ms.
  g_timeout_add(kStopPollMs, [](gpointer data) -> gboolean {
    auto* stoppingGui = static_cast<VellocGuiStruct*>(data);
    // The timeout ends itself once the window has closed or the stop has been finished elsewhere.
    if (stoppingGui->closed || !stoppingGui->stopping) return G_SOURCE_REMOVE;
    int32_t queued = 0;
    ThreadPool_GetQueuedCount(&queued);
    // Waits until the pool reports an empty queue before clearing it and going idle.
    if (queued > 0) return G_SOURCE_CONTINUE;
    ThreadPool_ClearJobs();
    EnterIdleAfterStop(stoppingGui);
    return G_SOURCE_REMOVE;
  }, gui);
}

// Blocking version of StopRun. If the pool does not exit within kCloseWaitMs, it returns false and
// leaves the running state as it is.
bool StopRunNow(VellocGuiStruct* gui) {
  if (!gui->running) return true;
  Signal_Set(gui->stop, 1);
  if (!ThreadPool_WaitForExit(kCloseWaitMs)) {
    DEBUG_LOG("Error: The running capture did not stop in time\n");
    return false;
  }
  ThreadPool_ClearJobs();
  EnterIdleAfterStop(gui);
  return true;
}

}  // namespace velloc::gui
