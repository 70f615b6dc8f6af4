// Entry point of velloccmd.
#include "velloccmd.h"

int main() { return VellocCmd_Main(); }
