// The main dialog: its controls, their actions, and the settings read at start and written at close.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "batch_file.h"
#include "tarn-str.h"
#include "velloc.h"
#include "vellocgui.h"
#include "vellocgui_dialog.h"
#include "vellocgui_icons.h"

namespace velloc::gui {
namespace {

// Runs both for the Add button and for Enter in the url field. An empty field only shows a notice
// and queues nothing. Otherwise the UTF-8 text is converted to UTF-16 and handed whole to
// AddJobFromText.
void OnAdd(GtkWidget*, gpointer data) {
  auto* gui = static_cast<VellocGuiStruct*>(data);
  const std::string text = gtk_entry_get_text(GTK_ENTRY(gui->urlEntry));
  if (text.empty()) {
    ShowMessage(gui->window, "No url specified.", GTK_MESSAGE_INFO);
    return;
  }
  AddJobFromText(gui, Utf8ToUtf16(text));
}

// All or nothing: on any read error, no line is queued. A file that is not a regular file, or
// cannot be opened, gets a fixed message naming the path; other errors show the reader's own text.
// Both go to the debug log and to an error box. On success, each line becomes one job, in file
// order.
void LoadBatchFile(VellocGuiStruct* gui, const std::string& path) {
  const BatchFile batch = ReadBatchFile(path);
  if (batch.error != BatchFileError::None) {
    const bool unreadable = batch.error == BatchFileError::NotRegular || batch.error == BatchFileError::CannotOpen;
    const std::string text = unreadable ? "Error: Unable to open batch file [" + path + "]\n" : batch.errorText;
    DEBUG_LOG("%s", text.c_str());
    ShowMessage(gui->window, text.c_str(), GTK_MESSAGE_ERROR);
    return;
  }
  for (const std::string& line : batch.lines) AddJobFromText(gui, Utf8ToUtf16(line));
}

// The "Text file" filter is added first and so is the one selected when the chooser opens. The
// chooser is destroyed before the file is loaded, so any error box from loading does not sit
// behind it. The path is freed after LoadBatchFile has used it.
void OnLoadBatch(GtkWidget*, gpointer data) {
  auto* gui = static_cast<VellocGuiStruct*>(data);
  GtkWidget* chooser = gtk_file_chooser_dialog_new("Load batch", GTK_WINDOW(gui->window), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                   "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileFilter* text = gtk_file_filter_new();
  gtk_file_filter_set_name(text, "Text file");
  gtk_file_filter_add_pattern(text, "*.txt");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), text);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    gtk_widget_destroy(chooser);
    if (path != nullptr) LoadBatchFile(gui, path);
    g_free(path);
    return;
  }
  gtk_widget_destroy(chooser);
}

// Starts in the desktop folder. On accept, it replaces the whole output field with the chosen
// folder plus "/%d.jpg". Cancel leaves the field unchanged.
void OnChooseFolder(GtkWidget*, gpointer data) {
  auto* gui = static_cast<VellocGuiStruct*>(data);
  GtkWidget* chooser = gtk_file_chooser_dialog_new("Select the folder you want the screenshots to be saved to.",
                                                   GTK_WINDOW(gui->window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                   "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                   nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), DesktopFolder().c_str());
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (folder != nullptr) gtk_entry_set_text(GTK_ENTRY(gui->outputEntry), (std::string(folder) + "/%d.jpg").c_str());
    g_free(folder);
  }
  gtk_widget_destroy(chooser);
}

// One button both starts and stops; gui->running picks the action.
void OnStartStop(GtkWidget*, gpointer data) {
  auto* gui = static_cast<VellocGuiStruct*>(data);
  if (gui->running) {
    StopRun(gui);
  } else {
    StartRun(gui);
  }
}

void OnSettings(GtkWidget*, gpointer data) { ShowSettingsDialog(static_cast<VellocGuiStruct*>(data)); }

// Resolves the relative "debug.log" against the current directory, the same name VellocGui_Main
// gives Velloc_DllInit.
void OnOpenLog(GtkWidget*, gpointer) {
  gchar* path = g_canonicalize_filename("debug.log", nullptr);
  OpenWithDesktop(path);
  g_free(path);
}

void OnAbout(GtkWidget*, gpointer data) { ShowAboutDialog(static_cast<VellocGuiStruct*>(data)); }

// The job record comes from the row's hidden pointer column. A job of the run still in progress
// that has not reached kIconCaptured is ignored, because the pool thread may still be writing its
// image name. Jobs from earlier runs, and all jobs once the run has ended, can be opened. stat
// checks that the file still exists before the desktop is asked to open it.
void OnRowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer data) {
  auto* gui = static_cast<VellocGuiStruct*>(data);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(gui->store), &iter, path)) return;
  gpointer pointer = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(gui->store), &iter, kColumnJob, &pointer, -1);
  auto* job = static_cast<VellocJobStruct*>(pointer);
  // A job of the run still going may be writing its name.
  if (job == nullptr || (gui->running && job->runId == gui->runId && job->icon != kIconCaptured)) return;
  if (job->imageFile.empty()) {
    ShowMessage(gui->window, "No image generated", GTK_MESSAGE_INFO);
    return;
  }
  const std::string file = Utf16ToUtf8(job->imageFile);
  struct stat info {};
  if (stat(file.c_str(), &info) == 0) {
    OpenWithDesktop(file);
  } else {
    ShowMessage(gui->window, "Image does not exist", GTK_MESSAGE_INFO);
  }
}

// Escape closes the dialog, as it would a Windows dialog.
gboolean OnKey(GtkWidget* window, GdkEventKey* event, gpointer) {
  // Other keys return FALSE so they reach the focused widget; gtk_window_close goes through
  // "delete-event", so Escape also ends in OnDelete.
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

// Copies the fields, the window position and size, and both column widths into gui->settings, then
// leaves gtk_main. Returning TRUE keeps the window alive; VellocGui_Main saves these settings and
// destroys the window after stopping the run.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* gui = static_cast<VellocGuiStruct*>(data);
  gui->settings.url = Utf8ToUtf16(gtk_entry_get_text(GTK_ENTRY(gui->urlEntry)));
  gui->settings.outputPath = Utf8ToUtf16(gtk_entry_get_text(GTK_ENTRY(gui->outputEntry)));
  gtk_window_get_position(GTK_WINDOW(gui->window), &gui->settings.window.x, &gui->settings.window.y);
  gtk_window_get_size(GTK_WINDOW(gui->window), &gui->settings.window.width, &gui->settings.window.height);
  gui->settings.urlColumnWidth = gtk_tree_view_column_get_width(gui->urlColumn);
  gui->settings.statusColumnWidth = gtk_tree_view_column_get_width(gui->statusColumn);
  gtk_main_quit();
  return TRUE;  // the window is destroyed after the run has stopped
}

// The underscore in the label marks the Alt-key mnemonic.
GtkWidget* Button(const char* label, GCallback action, VellocGuiStruct* gui) {
  GtkWidget* button = gtk_button_new_with_mnemonic(label);
  g_signal_connect(button, "clicked", action, gui);
  return button;
}

// The label's mnemonic moves focus to the field, and the label is aligned to the start of its
// cell.
GtkWidget* FieldLabel(const char* text, GtkWidget* field) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

// Fixed sizing with the saved width keeps the column at the width stored in the settings, while
// still letting the user resize it. The icon column also shows the url text; the other column
// shows the status. Long text is ellipsized at the end.
GtkTreeViewColumn* ListColumn(GtkWidget* list, const char* title, int width, bool withIcon) {
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(column, title);
  gtk_tree_view_column_set_resizable(column, TRUE);
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(column, width);
  if (withIcon) {
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(column, icon, FALSE);
    gtk_tree_view_column_add_attribute(column, icon, "pixbuf", kColumnIcon);
  }
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  gtk_tree_view_column_pack_start(column, text, TRUE);
  gtk_tree_view_column_add_attribute(column, text, "text", withIcon ? kColumnUrl : kColumnStatus);
  gtk_tree_view_append_column(GTK_TREE_VIEW(list), column);
  return column;
}

// Expects gui->settings to be loaded already. The saved position is applied only when both
// coordinates are non-negative. For example, x = -1 leaves placement to the window manager, while
// the saved size still applies.
void BuildWindow(VellocGuiStruct* gui) {
  const Settings& s = gui->settings;
  gui->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gui->window), kCaption);
  gtk_window_set_default_size(GTK_WINDOW(gui->window), s.window.width, s.window.height);
  if (s.window.x >= 0 && s.window.y >= 0) gtk_window_move(GTK_WINDOW(gui->window), s.window.x, s.window.y);
  g_signal_connect(gui->window, "delete-event", G_CALLBACK(OnDelete), gui);
  g_signal_connect(gui->window, "key-press-event", G_CALLBACK(OnKey), gui);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
  gtk_container_add(GTK_CONTAINER(gui->window), grid);

  gui->urlEntry = gtk_entry_new();
  // Allows kOptionsCapacity - 1 (8191) characters, not kUrlCapacity, since a line may carry
  // switches besides the url.
  gtk_entry_set_max_length(GTK_ENTRY(gui->urlEntry), kOptionsCapacity - 1);
  gtk_entry_set_text(GTK_ENTRY(gui->urlEntry), Utf16ToUtf8(s.url).c_str());
  gtk_widget_set_hexpand(gui->urlEntry, TRUE);
  g_signal_connect(gui->urlEntry, "activate", G_CALLBACK(OnAdd), gui);
  gtk_grid_attach(GTK_GRID(grid), FieldLabel("_Url", gui->urlEntry), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), gui->urlEntry, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), Button("_Add", G_CALLBACK(OnAdd), gui), 2, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), Button("Load _batch", G_CALLBACK(OnLoadBatch), gui), 3, 0, 1, 1);

  gui->outputEntry = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(gui->outputEntry), 259);
  gtk_entry_set_text(GTK_ENTRY(gui->outputEntry), Utf16ToUtf8(s.outputPath).c_str());
  gtk_grid_attach(GTK_GRID(grid), FieldLabel("_Output", gui->outputEntry), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), gui->outputEntry, 1, 1, 1, 1);
  gui->folderButton = Button("Choose _folder", G_CALLBACK(OnChooseFolder), gui);
  gtk_grid_attach(GTK_GRID(grid), gui->folderButton, 2, 1, 2, 1);

  // The column types must follow the kColumn* enum order. The job is kept as a plain pointer, so
  // the store does not own it; the records are owned by gui->jobs.
  gui->store = gtk_list_store_new(kColumnCount, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_POINTER);
  gui->list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(gui->store));
  // The view now holds the store, and gui->store does not own it; the store lives as long as the
  // list.
  g_object_unref(gui->store);  // the list holds it
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(gui->list)), GTK_SELECTION_MULTIPLE);
  gui->urlColumn = ListColumn(gui->list, "Url", s.urlColumnWidth, true);
  gui->statusColumn = ListColumn(gui->list, "Status", s.statusColumnWidth, false);
  g_signal_connect(gui->list, "row-activated", G_CALLBACK(OnRowActivated), gui);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), gui->list);
  gtk_grid_attach(GTK_GRID(grid), scroller, 0, 2, 4, 1);

  gui->progress = gtk_progress_bar_new();
  gtk_grid_attach(GTK_GRID(grid), gui->progress, 0, 3, 4, 1);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gui->startButton = Button("_Start", G_CALLBACK(OnStartStop), gui);
  gui->settingsButton = Button("Se_ttings", G_CALLBACK(OnSettings), gui);
  gtk_box_pack_start(GTK_BOX(buttons), gui->startButton, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), gui->settingsButton, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(buttons), Button("About", G_CALLBACK(OnAbout), gui), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(buttons), Button("Open _log", G_CALLBACK(OnOpenLog), gui), FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), buttons, 0, 4, 4, 1);

  // Shows the whole window at once; focus then starts in the url field.
  gtk_widget_show_all(gui->window);
  gtk_widget_grab_focus(gui->urlEntry);
}

}  // namespace
}  // namespace velloc::gui

// The order matters: GTK is initialized and DISPLAY is cleared before the engine and the pool
// thread start. The settings are loaded before BuildWindow reads them.
int VellocGui_Main(int argc, char** argv) {
  using namespace velloc::gui;
  gtk_init(&argc, &argv);
  // GTK has one thread, and here it is ours: the platform's message boxes (a page's alerts, asked on
  // the pool thread) must not start a GTK thread of their own. Without DISPLAY they answer their
  // default button and log it, as in an unattended run. Done before any other thread starts.
  OpenerDisplay() = gdk_display_get_name(gdk_display_get_default());
  // The display name is recorded first, so OpenWithDesktop can still reach the dialog's display.
  unsetenv("DISPLAY");
  Velloc_DllInit(u"debug.log", DEBUG_FLAG_FILE);

  auto gui = std::make_unique<VellocGuiStruct>();
  // The stop signal exists before any run can be started from the window.
  Signal_Create(&gui->stop);
  gui->settings = LoadSettings();
  BuildWindow(gui.get());
  gtk_main();

  // The window has asked to close: stop any run, keep the settings, then let go of everything.
  const bool stopped = StopRunNow(gui.get());
  // Saved whether or not the run stopped in time, so the values OnDelete collected are kept either
  // way.
  SaveSettings(gui->settings);
  // Set before the window is destroyed, so messages from the pool thread that arrive during the
  // drain below are dropped.
  gui->closed = true;
  gtk_widget_destroy(gui->window);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  if (!stopped) {
    // The pool thread still holds the dialog's records: leave without freeing what it may use.
    (void)gui.release();
    // _exit skips static destructors, atexit handlers and Velloc_DllUninit, so nothing the pool
    // thread may still touch is torn down.
    _exit(0);
  }
  // Teardown order: the signal, then the dialog and its job records, and the engine last, after
  // nothing of the dialog remains.
  Signal_Destroy(&gui->stop);
  gui.reset();
  Velloc_DllUninit();
  return 0;
}
