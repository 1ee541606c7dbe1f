#pragma once
// The boards of a serial master arm: the handle, six rotate joints and the base board, which holds
// the mapping from master-arm channels to the slave arm's device ids with their scales.
#include "products/device.h"

#include <array>
#include <optional>
#include <vector>

// The handle (id 192).
class MAEnd : public Device {
    Q_OBJECT
public:
    static constexpr int DEFAULT_ID = 192;
    explicit MAEnd(PacketConnection *connection = nullptr, int device_id = DEFAULT_ID, QObject *parent = nullptr);
};

// A rotate joint (ids 194..199, named 'B'..'G'); the first one's device type tells the wrist type.
class MARotate : public Device {
    Q_OBJECT
public:
    explicit MARotate(PacketConnection *connection = nullptr, int device_id = 194, QObject *parent = nullptr);

    Observable<int> icmu_direction;
    Observable<double> position_scale;

    QCoro::Task<std::optional<int>> get_icmu_direction();
    QCoro::Task<std::optional<double>> get_position_scale();
    // Sets the encoder's zero at the present position and flash-saves it. The board is back in
    // STANDBY afterwards whatever happened (the save ends there; every other path puts it there).
    // Fails (success false, no data) when the encoder parameters cannot be read.
    QCoro::Task<SetResult> zero_joint(double timeout = DEFAULT_TIMEOUT, int attempts = DEFAULT_ATTEMPTS);

    void clear_parameters() override;
};

// The base board (id 206).
class MABase : public Device {
    Q_OBJECT
public:
    static constexpr int DEFAULT_ID = 206;
    static constexpr int CHANNELS = 8;
    static constexpr int OPTION_COUNT = 10;
    static constexpr int DEFAULT_NUM_FUNCTIONS = 7;
    using Options = std::array<int, OPTION_COUNT>;

    explicit MABase(PacketConnection *connection = nullptr, int device_id = DEFAULT_ID, QObject *parent = nullptr);

    Observable<int> model_number;
    // The first decimal digit of the model number (5 or 7 in practice); 7 while it is unknown.
    int num_functions = DEFAULT_NUM_FUNCTIONS;

    // HC_BASE_OPTIONS, in packet order (the last two are written as 0).
    Observable<int> jaw_velocity_axis;
    Observable<bool> jaw_x_enabled_in_pause_mode;
    Observable<bool> jaw_y_enabled_in_pause_mode;
    Observable<int> pos_preset_device;
    Observable<int> default_pause_mode;
    Observable<int> button_b_fn;
    Observable<int> button_c_fn;
    Observable<int> enable_zeroing;

    Observable<std::vector<int>> external_device_ids;
    Observable<std::vector<double>> position_scale;
    Observable<std::vector<double>> velocity_scale;
    Observable<int> default_operating_mode;
    Observable<double> supply_voltage;
    Observable<std::vector<int>> serial_number_ascii;
    QString port_serial_number;

    QCoro::Task<std::optional<int>> get_model_number();
    // The ten option values, filling the option fields; nothing (and every option cleared) when the
    // board does not answer.
    QCoro::Task<std::optional<Options>> get_options();
    QCoro::Task<SetResult> set_options(Options values);
    // Write one or two options, the others as the board has them (read first when unknown).
    // Nothing when the write failed, false when the options could not be read.
    QCoro::Task<std::optional<bool>> set_preset_device(int device_id);
    QCoro::Task<std::optional<bool>> set_pause_mode(int mode);
    QCoro::Task<std::optional<bool>> set_pos_preset_device_and_default_pause_mode(int device_id, int mode);

    QCoro::Task<std::optional<std::vector<int>>> get_external_device_ids();
    QCoro::Task<bool> set_external_device_ids(std::vector<int> ids);
    QCoro::Task<bool> set_external_device_id(int index, int device_id);
    QCoro::Task<std::optional<std::vector<double>>> get_velocity_scale();
    QCoro::Task<bool> set_velocity_scale(std::vector<double> scale);
    QCoro::Task<bool> set_velocity_scale_index(int index, double value);
    QCoro::Task<std::optional<std::vector<double>>> get_position_scale();
    QCoro::Task<bool> set_position_scale(std::vector<double> scale);
    QCoro::Task<bool> set_positions_scale_index(int index, double value);
    QCoro::Task<std::optional<int>> get_default_operating_mode();
    QCoro::Task<bool> set_default_operating_mode(int mode);
    QCoro::Task<std::optional<std::vector<int>>> get_serial_num_ascii(double timeout = 1.0, int attempts = 30);
    QCoro::Task<bool> set_serial_num_ascii(std::vector<int> codes);
    // DEVICE_TYPE [8]: the base board then presents itself as the USB HID master arm.
    QCoro::Task<SetResult> switch_to_hid();
    // The USB serial number of the serial port the connection uses ('' when unknown).
    QString get_port_serial_number();

    void clear_parameters() override;

private:
    QCoro::Task<std::optional<bool>> write_options(std::optional<int> preset, std::optional<int> mode);
    void store_options(const std::optional<Options> &values);
    template <typename T>
    QCoro::Task<bool> write_list(int packet_id, Observable<std::vector<T>> &target, std::vector<T> values);
    template <typename T>
    QCoro::Task<std::optional<std::vector<T>>> read_list(int packet_id, Observable<std::vector<T>> &target);
};
