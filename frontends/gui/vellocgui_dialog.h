// The main dialog's record and the pieces the dialog's modules share. Everything here belongs to the
// GTK thread, except what the comments name as read or written by the pool thread.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "tarn-core.h"
#include "vellocgui_settings.h"

namespace velloc::gui {

inline constexpr const char* kCaption = "Velloc (IE)";
inline constexpr size_t kUrlCapacity = 2083;
inline constexpr size_t kOptionsCapacity = 8192;
inline constexpr int kImageNameCapacity = 512;

struct VellocGuiStruct;

// One row of the job list; the dialog keeps the record as long as the row.
struct VellocJobStruct {
  const char* tag = "VellocJobStruct (vellocgui)";
  VellocGuiStruct* gui = nullptr;
  std::u16string url;
  std::u16string options;    // the whole line when the job was given as switches
  std::u16string imageFile;  // written by the job, read by the dialog after the job has ended
  std::atomic<bool> captured{false};
  guint timer = 0;           // the row's busy animation
  int icon = 0;
  unsigned runId = 0;        // the run that queued the job
};

// List store columns.
enum { kColumnIcon, kColumnUrl, kColumnStatus, kColumnJob, kColumnCount };

struct VellocGuiStruct {
  const char* tag = "VellocGuiStruct (vellocgui)";
  GtkWidget* window = nullptr;
  GtkWidget* urlEntry = nullptr;
  GtkWidget* outputEntry = nullptr;
  GtkWidget* list = nullptr;
  GtkListStore* store = nullptr;
  GtkTreeViewColumn* urlColumn = nullptr;
  GtkTreeViewColumn* statusColumn = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* startButton = nullptr;
  GtkWidget* folderButton = nullptr;
  GtkWidget* settingsButton = nullptr;

  Settings settings;
  // Read by the pool thread while a run goes on; changed only while idle.
  Settings runSettings;
  std::u16string outputPath;
  SIGNAL stop = nullptr;

  std::list<std::unique_ptr<VellocJobStruct>> jobs;
  bool running = false;
  bool stopping = false;
  bool closed = false;  // the window is gone: late messages from the pool thread are dropped
  unsigned runId = 0;
  int pending = 0;      // jobs of this run not yet ended
  int progressRange = 0;
  int progressDone = 0;
};

// Jobs (vellocgui_jobs.cpp).
void AddJobFromText(VellocGuiStruct* gui, const std::u16string& text);
void StartRun(VellocGuiStruct* gui);
void StopRun(VellocGuiStruct* gui);
// Stops a run and waits for it on the calling thread (the window is closing); false when the
// engine did not let go in time and the pool thread may still use the dialog's records.
bool StopRunNow(VellocGuiStruct* gui);
void SetRowIcon(VellocGuiStruct* gui, VellocJobStruct* job, int icon);

// Small dialogs and messages (vellocgui_dialogs.cpp).
void ShowMessage(GtkWidget* parent, const std::string& text, GtkMessageType type);
void ShowSettingsDialog(VellocGuiStruct* gui);
void ShowAboutDialog(VellocGuiStruct* gui);
// Opens a file with the desktop's default program, on the dialog's display.
void OpenWithDesktop(const std::string& path);
// The display the dialog shows on (the process itself keeps no DISPLAY, see VellocGui_Main).
std::string& OpenerDisplay();

}  // namespace velloc::gui
