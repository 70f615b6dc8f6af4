// The console program: one URL or a batch of URLs captured by engine jobs.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int VellocCmd_Main(void);

#ifdef __cplusplus
}
#endif
