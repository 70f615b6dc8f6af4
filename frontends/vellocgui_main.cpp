// Entry point of vellocgui, the dialog front end.
#include "gui/vellocgui.h"

int main(int argc, char** argv) { return VellocGui_Main(argc, argv); }
