// Loads the calibration bridge (libphasefit) at run time and calls it with vectors. The factory's
// iC-MU calibration loads it once, when the factory tab is built; if it cannot be loaded the
// iC-MU panel is not offered.
#pragma once

#include "icmu/phasefit/phasefit.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace icmu {

// Owned copy of the C result record. It is filled only after the bridge has returned PHASEFIT_OK,
// so it never holds the zeroed record of a failed call.
struct AnalogCalibration {
    std::array<int32_t, PHASEFIT_TRACK_ADJUSTMENTS> master{};  // GX, VOSS, VOSC, PH, PHR
    std::array<int32_t, PHASEFIT_TRACK_ADJUSTMENTS> nonius{};
    std::array<double, PHASEFIT_RELATIVE_ADJUSTMENTS> relativeMaster{};
    std::array<double, PHASEFIT_RELATIVE_ADJUSTMENTS> relativeNonius{};
    bool adjustable = false;  // false: the values must not be written to the chip
    std::string message;
};

struct NoniusCalibration {
    std::array<int32_t, PHASEFIT_NONIUS_PARAMETERS> parameters{};  // SPO_BASE, SPO_0 .. SPO_14
    // Both curves end up with the length the bridge reports, not with the capacity they were
    // offered.
    std::vector<int32_t> phaseError;
    std::vector<int32_t> phaseMargin;
};

// A value, or the status code and text of why there is none.
template <typename T>
struct PhasefitResult {
    // Empty whenever status is not PHASEFIT_OK. A default-made result is also empty although its
    // status reads OK, so callers should test the value, not the status.
    std::optional<T> value;
    int status = PHASEFIT_OK;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

// Holds the library handle and its two entry points. Between calls the pointers are either both
// set or both null, which is why isLoaded() can stand guard for either calculation.
class Phasefit {
public:
    Phasefit() = default;
    Phasefit(const Phasefit &) = delete;
    Phasefit &operator=(const Phasefit &) = delete;

    // The platform's full file name: given bare, QLibrary would first try a folder "phasefit"
    // (the build tree has one beside the library) and give up there.
    static QString libraryFileName()
    {
#if defined(Q_OS_WIN)
        return QStringLiteral("phasefit.dll");
#elif defined(Q_OS_MACOS)
        return QStringLiteral("libphasefit.dylib");
#else
        return QStringLiteral("libphasefit.so");
#endif
    }

    // The bridge's place beside the program.
    static QString defaultLibraryPath(const QString &programFolder = QCoreApplication::applicationDirPath())
    {
        // A program folder of /opt/app gives /opt/app/icmu/libphasefit.so on Linux. The default
        // argument asks QCoreApplication for the folder, so the application object must exist
        // before it is used.
        return programFolder + QStringLiteral("/icmu/") + libraryFileName();
    }

    bool load(const QString &path = defaultLibraryPath())
    {
        // Cleared first, so that a failed second load leaves the object unloaded instead of
        // keeping pointers into the earlier library.
        analog_ = nullptr;
        nonius_ = nullptr;
        library_.setFileName(path);
        if (!library_.load()) {
            error_ = library_.errorString();
            return false;
        }
        // The header declares both functions extern "C", so their plain names can be looked up.
        // Nothing checks the signatures behind these casts: the typedefs must change together with
        // the exported functions.
        analog_ = reinterpret_cast<PhasefitAnalogFunction>(library_.resolve("getAnalogCalibration"));
        nonius_ = reinterpret_cast<PhasefitNoniusFunction>(library_.resolve("getNoniusCalibration"));
        if (analog_ == nullptr || nonius_ == nullptr) {
            error_ = QStringLiteral("%1 does not offer getAnalogCalibration and getNoniusCalibration").arg(library_.fileName());
            // One function without the other counts as a failed load. The pointers are dropped
            // before the unload so that neither is left pointing into unmapped code.
            analog_ = nullptr;
            nonius_ = nullptr;
            library_.unload();
            return false;
        }
        // Removes the text of an earlier failed attempt.
        error_.clear();
        return true;
    }

    bool isLoaded() const { return analog_ != nullptr && nonius_ != nullptr; }
    // The file the bridge was loaded from.
    QString libraryPath() const { return library_.fileName(); }
    QString errorString() const { return error_; }

    // Passes each vector with its own length and leaves the checking to the bridge, so four
    // adjustments come back as PHASEFIT_ARGUMENT_ERROR with a text, not as a failure here.
    PhasefitResult<AnalogCalibration> getAnalogCalibration(const std::vector<int32_t> &masterAdjustments,
                                                           const std::vector<int32_t> &noniusAdjustments,
                                                           const std::vector<uint16_t> &masterRaw,
                                                           const std::vector<uint16_t> &noniusRaw, int masterPeriods,
                                                           int chipRevision, const QString &logPath) const
    {
        PhasefitResult<AnalogCalibration> out;
        if (!isLoaded())
            return notLoaded(out);
        PhasefitAnalogResult raw{};
        char error[PHASEFIT_MESSAGE_SIZE] = {};
        // Kept in a named variable because the bridge receives a bare pointer into it, which must
        // stay valid for the whole call.
        const QByteArray path = QFile::encodeName(logPath);
        out.status = analog_(masterAdjustments.data(), masterAdjustments.size(), noniusAdjustments.data(),
                             noniusAdjustments.size(), masterRaw.data(), masterRaw.size(), noniusRaw.data(),
                             noniusRaw.size(), masterPeriods, chipRevision, path.constData(), &raw, error, sizeof error);
        if (out.status != PHASEFIT_OK) {
            out.error = error;
            return out;
        }
        // The value is created only past the status check; this is what makes the result's bool
        // conversion mean success.
        AnalogCalibration &v = out.value.emplace();
        std::copy(std::begin(raw.master), std::end(raw.master), v.master.begin());
        std::copy(std::begin(raw.nonius), std::end(raw.nonius), v.nonius.begin());
        std::copy(std::begin(raw.relativeMaster), std::end(raw.relativeMaster), v.relativeMaster.begin());
        std::copy(std::begin(raw.relativeNonius), std::end(raw.relativeNonius), v.relativeNonius.begin());
        v.adjustable = raw.adjustable != 0;
        v.message = raw.message;
        return out;
    }

    // The bridge writes the curves straight into the vectors of v, while the parameter table comes
    // back in the raw record and is copied.
    PhasefitResult<NoniusCalibration> getNoniusCalibration(const std::vector<uint16_t> &masterRaw,
                                                           const std::vector<uint16_t> &noniusRaw, int masterPeriods,
                                                           int chipRevision, const QString &logPath) const
    {
        PhasefitResult<NoniusCalibration> out;
        if (!isLoaded())
            return notLoaded(out);
        NoniusCalibration v;
        // One entry per master sample, the capacity the header promises is enough: 5000 samples
        // give two buffers of 5000. The vectors must not be resized until the call returns, since
        // raw holds their data pointers.
        v.phaseError.resize(masterRaw.size());
        v.phaseMargin.resize(masterRaw.size());
        PhasefitNoniusResult raw{};
        raw.phaseError = v.phaseError.data();
        raw.phaseMargin = v.phaseMargin.data();
        raw.curveCapacity = masterRaw.size();
        char error[PHASEFIT_MESSAGE_SIZE] = {};
        const QByteArray path = QFile::encodeName(logPath);
        out.status = nonius_(masterRaw.data(), masterRaw.size(), noniusRaw.data(), noniusRaw.size(), masterPeriods,
                             chipRevision, path.constData(), &raw, error, sizeof error);
        if (out.status != PHASEFIT_OK) {
            out.error = error;
            return out;
        }
        std::copy(std::begin(raw.parameters), std::end(raw.parameters), v.parameters.begin());
        // Cuts the buffers from the offered capacity to what was really filled.
        v.phaseError.resize(raw.curveLength);
        v.phaseMargin.resize(raw.curveLength);
        out.value = std::move(v);
        return out;
    }

private:
    template <typename T>
    PhasefitResult<T> &notLoaded(PhasefitResult<T> &out) const
    {
        // Shares its code with a failed analysis; only the text tells the two apart.
        out.status = PHASEFIT_LIBRARY_ERROR;
        out.error = "the calibration bridge is not loaded";
        return out;
    }

    QLibrary library_;
    QString error_;
    PhasefitAnalogFunction analog_ = nullptr;
    PhasefitNoniusFunction nonius_ = nullptr;
};

} // namespace icmu
