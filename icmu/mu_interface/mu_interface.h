/* The station's own iC-MU calibration interface (library MU_3SL_interface_64).
 *
 * A calibration object holds the chip's configuration (revision, master periods) and its current
 * analog adjustments and nonius offset table. Each analysis of a raw capture (the chip's
 * interpolated master and nonius track angles, 65536 steps per period, taken while the joint turns)
 * yields a result object: the fitted sine/cosine offsets, gain mismatch and phase error of both
 * tracks with the register changes that cancel them, the disagreement of the two tracks around the
 * turn, and a nonius offset table that centres it. Results belong to the caller and are freed with
 * MU_CalibrationAnalyzeResult_delete; calibration objects with MU_Calibration_delete.
 *
 * No function throws; null handles are tolerated and give the documented "nothing" answer. */
#ifndef MU_INTERFACE_H
#define MU_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(MU_INTERFACE_BUILD)
#    define MU_API __declspec(dllexport)
#  else
#    define MU_API __declspec(dllimport)
#  endif
#else
#  define MU_API __attribute__((visibility("default")))
#endif

/* Record sizes: a track adjustment record is GX, VOSS, VOSC, PH, PHR (raw register field values);
 * relative adjustments are cosine gain, sine offset, cosine offset, phase adjust: the change in
 * register steps (phase in steps of the range the new PHR picks);
 * the nonius offset table is opaque; its parameters are SPO_BASE, SPO_0 .. SPO_14 (0 to 15). */
#define MU_TRACK_ADJUSTMENT_SIZE 5
#define MU_RELATIVE_ADJUSTMENT_COUNT 4
#define MU_NONIUS_TABLE_SIZE 17
#define MU_NONIUS_PARAMETER_COUNT 16

/* Status codes. */
#define MU_OK 0
#define MU_ERR_NULL (-1)
#define MU_ERR_ARGUMENT (-2)

typedef struct MU_Calibration MU_Calibration;
typedef struct MU_CalibrationAnalyzeResult MU_CalibrationAnalyzeResult;

/* This library is the station's own model of the chip maker's interface library, not that library:
 * a short description of the model. The maker's library has no such export, which is how the
 * station tells them apart and asks the operator before a model's result is written to a chip. */
MU_API const char *MU_stationModelDescription(void);

MU_API MU_Calibration *MU_createCalibration(uint8_t chipRevision);
MU_API void MU_Calibration_delete(MU_Calibration *calibration);

/* masterPeriods: 16, 32, 64 or 128; anything else is refused with MU_ERR_ARGUMENT. */
MU_API int MU_Calibration_preconfigureNumberOfMasterPeriods(MU_Calibration *calibration, int masterPeriods);
MU_API int MU_Calibration_setCurrentAnalogTrackAdjustments(MU_Calibration *calibration,
                                                            const uint8_t master[MU_TRACK_ADJUSTMENT_SIZE],
                                                            const uint8_t nonius[MU_TRACK_ADJUSTMENT_SIZE]);

/* Analyses count sample pairs against the object's current adjustments and nonius table. Always
 * gives a result for a valid object (one that could not be analysed says so in its verdict and
 * log); null only for a null object or when memory runs out. */
MU_API MU_CalibrationAnalyzeResult *MU_Calibration_analyzeRawData(MU_Calibration *calibration,
                                                                   const uint16_t *masterSamples,
                                                                   const uint16_t *noniusSamples, size_t count);
MU_API void MU_CalibrationAnalyzeResult_delete(MU_CalibrationAnalyzeResult *result);

/* Takes the result's new adjustments as the object's current ones. */
MU_API int MU_Calibration_adjustAnalogByAnalyzeResult(MU_Calibration *calibration,
                                                       const MU_CalibrationAnalyzeResult *result);
MU_API int MU_Calibration_getAnalogMasterTrackAdjustments(const MU_Calibration *calibration,
                                                          uint8_t out[MU_TRACK_ADJUSTMENT_SIZE]);
MU_API int MU_Calibration_getAnalogNoniusTrackAdjustments(const MU_Calibration *calibration,
                                                          uint8_t out[MU_TRACK_ADJUSTMENT_SIZE]);
MU_API int MU_Calibration_getRelativeMasterTrackAdjustments(const MU_CalibrationAnalyzeResult *result,
                                                            double out[MU_RELATIVE_ADJUSTMENT_COUNT]);
MU_API int MU_Calibration_getRelativeNoniusTrackAdjustments(const MU_CalibrationAnalyzeResult *result,
                                                            double out[MU_RELATIVE_ADJUSTMENT_COUNT]);

/* True when both tracks were analysed and the adjustments that cancel their errors fit in the
 * registers. The message (why, or what was found) is copied into message, cut to size - 1 and
 * always terminated. detail: bit 0 the reasons, bit 1 the measured errors of both tracks. */
MU_API int MU_Calibration_isAnalogAnalyzeResultAdjustable(const MU_Calibration *calibration,
                                                          const MU_CalibrationAnalyzeResult *result,
                                                          char *message, size_t size, int detail);

/* Returns the length of the analysis log text; copies it (cut to size - 1, terminated) when a
 * buffer is given. detail: bit 0 capture summary, bit 1 track fits, bit 2 nonius sections. */
MU_API size_t MU_Calibration_getAnalyzeResultLog(const MU_CalibrationAnalyzeResult *result, char *buffer,
                                                 size_t size, int detail);

MU_API int MU_Calibration_getOptimizedNoniusTrackOffsetTable(const MU_CalibrationAnalyzeResult *result,
                                                             uint8_t table[MU_NONIUS_TABLE_SIZE]);
MU_API int MU_Calibration_setCurrentNoniusTrackOffsetTable(MU_Calibration *calibration,
                                                           const uint8_t table[MU_NONIUS_TABLE_SIZE]);
MU_API int MU_getNoniusTrackOffsetTableParameters(const uint8_t table[MU_NONIUS_TABLE_SIZE],
                                                  uint8_t parameters[MU_NONIUS_PARAMETER_COUNT]);

/* Curves of the nonius disagreement in track error steps (half a master period = 2^(13 - t)),
 * one value per sample pair in order of the reference angle: the raw disagreement, and the
 * margin left after the object's nonius table. Owned by the result; null when empty. */
MU_API const int32_t *MU_Calibration_noniusPhaseError(const MU_CalibrationAnalyzeResult *result);
MU_API const int32_t *MU_Calibration_noniusPhaseMargin(const MU_CalibrationAnalyzeResult *result);
MU_API int32_t MU_Calibration_numberOfNoniusCurveSamples(const MU_CalibrationAnalyzeResult *result);
MU_API int32_t MU_Calibration_noniusPhaseMarginMax(const MU_CalibrationAnalyzeResult *result);
MU_API int32_t MU_Calibration_noniusPhaseMarginMin(const MU_CalibrationAnalyzeResult *result);

#ifdef __cplusplus
}
#endif

#endif
