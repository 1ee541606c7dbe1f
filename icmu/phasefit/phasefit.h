/* The encoder calibration bridge (libphasefit): turns raw iC-MU track samples into analog and
 * nonius calibration values through the iC-MU interface library, appending a readable report to
 * a log file. Plain C interface: arrays with their lengths in, caller-owned result records out,
 * a status code and an error text back. No state is kept between calls; calls are made one at a
 * time. Every argument is checked before anything is created or written. */
#ifndef PHASEFIT_H
#define PHASEFIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(PHASEFIT_BUILD)
#    define PHASEFIT_API __declspec(dllexport)
#  else
#    define PHASEFIT_API __declspec(dllimport)
#  endif
#else
#  define PHASEFIT_API __attribute__((visibility("default")))
#endif

/* Status codes. On any code but PHASEFIT_OK the result record is zeroed and errorText says why. */
#define PHASEFIT_OK 0
#define PHASEFIT_ARGUMENT_ERROR 1 /* refused before anything ran: nothing created, nothing written */
#define PHASEFIT_LIBRARY_ERROR 2  /* the interface library failed during the analysis */

#define PHASEFIT_TRACK_ADJUSTMENTS 5   /* GX, VOSS, VOSC, PH, PHR */
#define PHASEFIT_RELATIVE_ADJUSTMENTS 4 /* cosine gain, sine offset, cosine offset, phase adjust */
#define PHASEFIT_NONIUS_PARAMETERS 16  /* SPO_BASE, SPO_0 .. SPO_14 */
#define PHASEFIT_MESSAGE_SIZE 1024

typedef struct PhasefitAnalogResult {
    int32_t master[PHASEFIT_TRACK_ADJUSTMENTS]; /* new register values, 0 to 255 */
    int32_t nonius[PHASEFIT_TRACK_ADJUSTMENTS];
    double relativeMaster[PHASEFIT_RELATIVE_ADJUSTMENTS];
    double relativeNonius[PHASEFIT_RELATIVE_ADJUSTMENTS];
    /* 1 when the library judges the new values fit to write to the chip; 0 when it does not,
     * in which case the values are still given (clipped to the registers) but must not be written. */
    int32_t adjustable;
    char message[PHASEFIT_MESSAGE_SIZE]; /* the library's verdict text */
} PhasefitAnalogResult;

typedef struct PhasefitNoniusResult {
    int32_t parameters[PHASEFIT_NONIUS_PARAMETERS];
    /* Caller's buffers for the phase error and phase margin curves, each of curveCapacity values;
     * a capacity of at least the sample count always suffices. curveLength is set on return. */
    int32_t *phaseError;
    int32_t *phaseMargin;
    size_t curveCapacity;
    size_t curveLength;
} PhasefitNoniusResult;

/* masterAdjustments / noniusAdjustments: the chip's current GX, VOSS, VOSC, PH, PHR of each
 * track (at least 5 values; the low byte of each of the first five is used). The two sample
 * arrays are of equal length. masterPeriods: 16, 32, 64 or 128. chipRevision: HARD_REV (low byte
 * used). logPath: the report is appended there; a path that cannot be opened only loses the report. */
PHASEFIT_API int getAnalogCalibration(const int32_t *masterAdjustments, size_t masterAdjustmentCount,
                                      const int32_t *noniusAdjustments, size_t noniusAdjustmentCount,
                                      const uint16_t *masterSamples, size_t masterSampleCount,
                                      const uint16_t *noniusSamples, size_t noniusSampleCount,
                                      int32_t masterPeriods, int32_t chipRevision, const char *logPath,
                                      PhasefitAnalogResult *result, char *errorText, size_t errorTextSize);

PHASEFIT_API int getNoniusCalibration(const uint16_t *masterSamples, size_t masterSampleCount,
                                      const uint16_t *noniusSamples, size_t noniusSampleCount,
                                      int32_t masterPeriods, int32_t chipRevision, const char *logPath,
                                      PhasefitNoniusResult *result, char *errorText, size_t errorTextSize);

typedef int (*PhasefitAnalogFunction)(const int32_t *, size_t, const int32_t *, size_t, const uint16_t *, size_t,
                                      const uint16_t *, size_t, int32_t, int32_t, const char *,
                                      PhasefitAnalogResult *, char *, size_t);
typedef int (*PhasefitNoniusFunction)(const uint16_t *, size_t, const uint16_t *, size_t, int32_t, int32_t,
                                      const char *, PhasefitNoniusResult *, char *, size_t);

#ifdef __cplusplus
}
#endif

#endif
