// vellocgui: the dialog front end. A window to queue URLs, capture them one at a time on a pool
// thread with the engine, stop a run, and keep the settings in the registry between runs.
#pragma once

int VellocGui_Main(int argc, char** argv);
