// The clock the processing driver counts its ticks with. The driver reads the time of day in
// seconds since 1970 (with milliseconds) through this hook, so that tests can step time by hand.
#pragma once

extern "C" {

typedef int (*VellocClockFunction)(double* secondsSince1970);

// Replaces the driver's clock for the whole process; null restores the real one. Returns 1.
int Velloc_SetDriverClock(VellocClockFunction clock);
// The driver's current time: seconds since 1970 with milliseconds.
double Velloc_DriverNow(void);

}  // extern "C"
