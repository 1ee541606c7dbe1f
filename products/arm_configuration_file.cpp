/*
 * Reads arm settings from a JSON file and hands out the checked entry of one class as a copy. A
 * lookup runs from entry_for through load, which asks path for the file and parses it afresh, so a
 * new path takes effect at the next call and nothing is cached. The chosen path is the shared
 * state, guarded by a mutex. Read and parse failures become an empty object; entry_for turns a
 * lacking or incomplete entry into an exception.
 */
#include "products/arm_configuration_file.h"

#include "HC_Core/hc_logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <mutex>

namespace arm_configuration_file {

namespace {

auto logger() { return getLogger("products.arm_configuration_file"); }

struct PathState {
    std::mutex mutex;
    QString chosen;
};

PathState &path_state()
{
    // Built on first use, so the path can be set or read even while other static objects are still
    // being constructed.
    static PathState state;
    return state;
}

bool is_non_empty_array(const nlohmann::json &value)
{
    return value.is_array() && !value.empty();
}

} // namespace

QString default_path()
{
    // The program folder is known only once an application object exists; before that the path is
    // relative to the working directory.
    if (!QCoreApplication::instance())
        return QStringLiteral("products/arm_configurations.json");
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("products/arm_configurations.json"));
}

QString path()
{
    PathState &state = path_state();
    std::lock_guard lock(state.mutex);
    // An empty choice means the default, so set_path with an empty string undoes an earlier one.
    // default_path takes no lock itself, so calling it with the mutex held cannot deadlock.
    return state.chosen.isEmpty() ? default_path() : state.chosen;
}

void set_path(const QString &file)
{
    PathState &state = path_state();
    std::lock_guard lock(state.mutex);
    state.chosen = file;
}

nlohmann::json load()
{
    const QString file_path = path();
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger()->error("Cannot read the arm configurations {}: {}", file_path.toStdString(),
                        file.errorString().toStdString());
        return nlohmann::json::object();
    }
    const QByteArray bytes = file.readAll();
    // The final false turns parse exceptions off: bad or empty text gives a discarded value, which
    // the next check catches.
    auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        logger()->error("The arm configurations {} are not a JSON object", file_path.toStdString());
        return nlohmann::json::object();
    }
    return document;
}

std::string entry_problem(const nlohmann::json &entry)
{
    if (!entry.is_object())
        return "the entry is not an object";
    const auto vis = entry.find("visualisation");
    if (vis == entry.end() || !vis->is_object())
        return "no visualisation section";
    const auto joints = vis->find("joints");
    if (joints == vis->end() || !is_non_empty_array(*joints))
        return "no joints in the visualisation section";
    for (const auto &joint : *joints) {
        if (!joint.is_object() || !joint.contains("name") || !joint["name"].is_string() ||
            joint["name"].get<std::string>().empty())
            return "a visualisation joint without a name";
    }
    // The model path is optional; only one of the wrong type is refused.
    if (const auto urdf = vis->find("urdf"); urdf != vis->end() && !urdf->is_string())
        return "a urdf that is not a path";
    const auto limits = entry.find("joint_limit_visualisation");
    if (limits == entry.end() || !limits->is_object())
        return "no joint_limit_visualisation section";
    // An empty array passes here but fails the count comparison below, since there is at least one
    // model joint.
    const auto bars = limits->find("joints");
    if (bars == limits->end() || !bars->is_array())
        return "no joints in the joint_limit_visualisation section";
    // Limit bar k hangs on the model's attachment point k.
    if (bars->size() != joints->size())
        return "joint_limit_visualisation has " + std::to_string(bars->size()) + " joints for " +
               std::to_string(joints->size()) + " model joints";
    for (const auto &bar : *bars) {
        if (!bar.is_object())
            return "a joint limit setting that is not an object";
        // A bar may leave its type out, so an empty object is accepted.
        if (const auto type = bar.find("type"); type != bar.end()) {
            if (!type->is_string() || (*type != "circular" && *type != "linear"))
                return "a joint limit type other than circular or linear";
        }
    }
    return {};
}

nlohmann::json entry_for(std::string_view class_name)
{
    const nlohmann::json document = load();
    const auto it = document.find(std::string(class_name));
    if (it == document.end()) {
        logger()->warn("Arm configuration not found for {}", class_name);
        throw ArmConfigNotFound();
    }
    if (const std::string problem = entry_problem(*it); !problem.empty()) {
        logger()->warn("Arm configuration not found for {} ({})", class_name, problem);
        throw ArmConfigNotFound();
    }
    return *it;
}

std::vector<std::string> joint_names(const nlohmann::json &entry)
{
    std::vector<std::string> names;
    // An incomplete entry gives an empty list instead of an exception. The check must come first,
    // because operator[] on a const object requires the key to exist.
    if (entry_problem(entry).empty())
        for (const auto &joint : entry["visualisation"]["joints"])
            names.push_back(joint["name"].get<std::string>());
    return names;
}

} // namespace arm_configuration_file
