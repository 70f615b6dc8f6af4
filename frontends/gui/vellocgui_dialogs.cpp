// The dialog's small windows: message boxes, the settings dialog, About, and opening files.
#include <string>
#include <vector>

#include "vellocgui_dialog.h"

#ifndef VELLOC_VERSION_TEXT
#define VELLOC_VERSION_TEXT "0"
#endif

namespace velloc::gui {

// Runs a nested main loop until the user presses OK, then destroys the box. The text goes through
// "%s", so any percent signs in it are shown as they are and never read as format directives.
void ShowMessage(GtkWidget* parent, const std::string& text, GtkMessageType type) {
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), kCaption);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

// Writes gui->settings.numbers only when OK is chosen; Cancel or closing the window leaves them
// untouched. Field i maps to setting i, so the order of kNumericSettings fixes both the grid
// layout and the write-back.
void ShowSettingsDialog(VellocGuiStruct* gui) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons("Settings", GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
  std::vector<GtkWidget*> fields;
  for (size_t i = 0; i < kNumericSettings.size(); ++i) {
    GtkWidget* label = gtk_label_new(Utf16ToUtf8(kNumericSettings[i].name).c_str());
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    // Every setting gets the same whole-number range of 0 to 1000000 with step 1, whatever the
    // setting means.
    GtkWidget* field = gtk_spin_button_new_with_range(0, 1000000, 1);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(field), gui->settings.numbers[i]);
    // Enter in any field fires the OK default response set above.
    gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
    // Two columns of label and field.
    const int column = static_cast<int>(i % 2) * 2, row = static_cast<int>(i / 2);
    // For i = 5: column 2 and row 2, so the label goes in grid column 2 and its field in column 3.
    gtk_grid_attach(GTK_GRID(grid), label, column, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), field, column + 1, row, 1, 1);
    fields.push_back(field);
  }
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
  gtk_widget_show_all(dialog);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    for (size_t i = 0; i < fields.size(); ++i) {
      // Commits text that was typed but not yet parsed, so a value entered without leaving the
      // field is still read.
      gtk_spin_button_update(GTK_SPIN_BUTTON(fields[i]));
      gui->settings.numbers[i] = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(fields[i]));
    }
  }
  gtk_widget_destroy(dialog);
}

void ShowAboutDialog(VellocGuiStruct* gui) {
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                          "Velloc");
  // __DATE__ and __TIME__ are fixed when this file is compiled.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "Version %s\nLast Built: %s %s",
                                           VELLOC_VERSION_TEXT, __DATE__, __TIME__);
  gtk_window_set_title(GTK_WINDOW(box), "About");
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

// A function-local static shared by every caller. While it is empty, the child inherits the
// current DISPLAY unchanged.
std::string& OpenerDisplay() {
  static std::string display;
  return display;
}

void OpenWithDesktop(const std::string& path) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(path.c_str()), nullptr};
  gchar** environment = g_get_environ();
  // g_environ_setenv may reallocate the list, so its return value must replace the old pointer.
  if (!OpenerDisplay().empty()) environment = g_environ_setenv(environment, "DISPLAY", OpenerDisplay().c_str(), TRUE);
  GError* error = nullptr;
  const gboolean spawned =
      g_spawn_async(nullptr, argv, environment, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  // The child has its own copy of the environment, so the list is freed as soon as the call
  // returns.
  g_strfreev(environment);
  if (!spawned) {
    DEBUG_LOG("Error: Unable to open [%s]: %s\n", path.c_str(), error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
  }
}

}  // namespace velloc::gui
