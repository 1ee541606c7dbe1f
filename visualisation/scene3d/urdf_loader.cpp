/*
 * Turns a URDF robot description into a tree of scene objects with movable joints. The address is
 * resolved, the file read under a size limit, its outline checked for faults that can be named
 * plainly, and the bytes parsed by urdfdom. A Builder then walks down from the base link, with
 * build_link and add_joint calling each other and add_visual hanging shapes on each link. Links,
 * joints and shared geometries are all entered in one model. The first fault ends the load with an
 * error naming the file, and the half-built model is dropped.
 */
#include "urdf_loader.h"

#include "HC_Core/bounded_read.h"

#include "mesh.h"
#include "stl_reader.h"

#include <console_bridge/console.h>
#include <urdf_parser/urdf_parser.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <Eigen/Geometry>

#include <numbers>
#include <set>
#include <vector>

namespace scene3d {

namespace {

// URDF angles are in radians, while place() hands degrees to the scene: pi / 2 becomes 90.
constexpr double DEG = 180.0 / std::numbers::pi;
const char PACKAGE_SCHEME[] = "package://";
const char FILE_SCHEME[] = "file://";
// The colour of a visual that names no material.
const QColor DEFAULT_COLOUR = QColor::fromRgbF(0.6f, 0.6f, 0.6f);
constexpr double VISUAL_SPECULAR = 0.3;
// A robot description is a few hundred kilobytes at most.
constexpr qint64 URDF_MAX_FILE_BYTES = 16LL * 1024 * 1024;

QString fail(const QString &file, const QString &what) { return QStringLiteral("URDF file \"%1\": %2").arg(file, what); }

// urdfdom reports through console_bridge; while a file is parsed its errors are kept here instead
// of going to the console.
class UrdfdomErrors : public console_bridge::OutputHandler {
public:
    // Installs itself for the whole process, so the object should live only as long as the parse
    // it listens to.
    UrdfdomErrors() { console_bridge::useOutputHandler(this); }
    ~UrdfdomErrors() override { console_bridge::restorePreviousOutputHandler(); }
    // console_bridge holds this object's address, and a copy's destructor would restore the
    // previous handler a second time.
    UrdfdomErrors(const UrdfdomErrors &) = delete;
    UrdfdomErrors &operator=(const UrdfdomErrors &) = delete;

    // Keeps errors and anything more severe; warnings and information are dropped and not passed
    // on to the previous handler.
    void log(const std::string &text, console_bridge::LogLevel level, const char *, int) override
    {
        if (level >= console_bridge::CONSOLE_BRIDGE_LOG_ERROR)
            errors.append(QString::fromStdString(text).trimmed());
    }

    QStringList errors;
};

// The links and joints as written, read before urdfdom so that a fault is named plainly: XML
// errors with their line, joints naming absent links, links defined twice.
QString check_outline(const QByteArray &xml, const QString &file)
{
    // Depth tells what an element is: the root is 1, links and joints 2, a joint's <parent> and
    // <child> 3. A <joint> inside a <transmission> is at depth 3 and so is not taken for a joint
    // of the robot.
    QXmlStreamReader reader(xml);
    std::set<QString> links;
    struct JointRefs {
        QString name, parent, child;
        qint64 line = 0;
    };
    std::vector<JointRefs> joints;
    int depth = 0;
    bool seen_root = false;
    // Points into `joints`, where a later push_back may move the elements. That is harmless
    // because the pointer is cleared when its joint closes, before the next one is added.
    JointRefs *current = nullptr;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const auto element = reader.name().toString();
            const auto name = reader.attributes().value(QLatin1String("name")).toString();
            if (depth == 1) {
                if (element != QLatin1String("robot"))
                    return fail(file, QStringLiteral("the root element is <%1>, not <robot>").arg(element));
                seen_root = true;
            } else if (depth == 2 && element == QLatin1String("link")) {
                if (name.isEmpty())
                    return fail(file, QStringLiteral("the <link> at line %1 has no name").arg(reader.lineNumber()));
                // insert() reports false in `second` when the name is already there.
                if (!links.insert(name).second)
                    return fail(file, QStringLiteral("link \"%1\" is defined twice (line %2)").arg(name).arg(reader.lineNumber()));
            } else if (depth == 2 && element == QLatin1String("joint")) {
                if (name.isEmpty())
                    return fail(file, QStringLiteral("the <joint> at line %1 has no name").arg(reader.lineNumber()));
                joints.push_back({name, {}, {}, reader.lineNumber()});
                current = &joints.back();
            } else if (depth == 3 && current && (element == QLatin1String("parent") || element == QLatin1String("child"))) {
                (element == QLatin1String("parent") ? current->parent : current->child) =
                    reader.attributes().value(QLatin1String("link")).toString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // The depth is still that of the closing element here, so 2 means the end of a link or
            // joint. Without the reset, a <parent> inside a later element would overwrite this
            // joint's.
            if (depth == 2)
                current = nullptr;
            --depth;
        }
    }
    // Must come before the checks below: after an XML error the lists are incomplete, and a joint
    // could be blamed for a link that was never reached.
    if (reader.hasError()) {
        return fail(file, QStringLiteral("XML error at line %1, column %2: %3")
                              .arg(reader.lineNumber())
                              .arg(reader.columnNumber())
                              .arg(reader.errorString()));
    }
    if (!seen_root)
        return fail(file, QStringLiteral("holds no <robot> element"));
    // Done after the whole document because a joint may stand before the links it names.
    for (const auto &j : joints) {
        for (const auto &[role, link] : {std::pair{QStringLiteral("parent"), j.parent}, std::pair{QStringLiteral("child"), j.child}}) {
            if (link.isEmpty())
                return fail(file, QStringLiteral("joint \"%1\" (line %2) names no %3 link").arg(j.name).arg(j.line).arg(role));
            if (!links.count(link)) {
                return fail(file, QStringLiteral("joint \"%1\" (line %2): %3 link \"%4\" does not exist")
                                      .arg(j.name)
                                      .arg(j.line)
                                      .arg(role, link));
            }
        }
    }
    return {};
}

QString type_name(int type)
{
    switch (type) {
    case urdf::Joint::REVOLUTE: return QStringLiteral("revolute");
    case urdf::Joint::CONTINUOUS: return QStringLiteral("continuous");
    case urdf::Joint::PRISMATIC: return QStringLiteral("prismatic");
    case urdf::Joint::FLOATING: return QStringLiteral("floating");
    case urdf::Joint::PLANAR: return QStringLiteral("planar");
    case urdf::Joint::FIXED: return QStringLiteral("fixed");
    default: return QStringLiteral("unknown");
    }
}

// Converts the rotation to roll, pitch and yaw in degrees for the object; UrdfJoint::origin keeps
// the same angles in radians.
void place(Object3D &object, const urdf::Pose &pose)
{
    object.set_position(pose.position.x, pose.position.y, pose.position.z);
    double roll = 0, pitch = 0, yaw = 0;
    pose.rotation.getRPY(roll, pitch, yaw);
    object.set_rotation_rpy(roll * DEG, pitch * DEG, yaw * DEG);
}

// Builds one model; the first fault stops it and is kept in `error`.
class Builder {
public:
    // Keeps references to the loader, the parsed robot and the model, so all three must outlive
    // the builder. Only the file name is copied.
    Builder(const UrdfLoader &loader, const QString &file, const urdf::ModelInterface &urdf, UrdfModel &model)
        : loader_(loader), file_(file), urdf_(urdf), model_(model)
    {
    }

    QString error;

    // Enters the link under its name, adds its shapes and then each child joint, which comes back
    // here for the link below it. On false, `error` is set and the model is incomplete.
    bool build_link(const urdf::LinkConstSharedPtr &link, Object3D &object)
    {
        const auto link_name = QString::fromStdString(link->name);
        model_.link_dict[link_name] = &object;
        object.setObjectName(link_name);
        for (const auto &visual : link->visual_array) {
            if (visual && !add_visual(link_name, *visual, object))
                return false;
        }
        for (const auto &j : link->child_joints) {
            if (!add_joint(*j, object))
                return false;
        }
        return true;
    }

    // Run after the whole tree is built, since a joint may mimic one that is added later. With a
    // base link below the root, a mimicked joint outside that branch is missing from the model and
    // is refused as well.
    bool check_mimics()
    {
        for (const auto &[name, joint] : model_.joint_dict) {
            if (joint->mimic && !model_.joint_dict.count(joint->mimic->joint)) {
                error = fail(file_, QStringLiteral("joint \"%1\" mimics joint \"%2\", which is not in the model").arg(name, joint->mimic->joint));
                return false;
            }
        }
        return true;
    }

private:
    bool add_joint(const urdf::Joint &j, Object3D &parent_object)
    {
        auto joint = std::make_unique<UrdfJoint>();
        joint->name = QString::fromStdString(j.name);
        joint->type = type_name(j.type);
        joint->parent = QString::fromStdString(j.parent_link_name);
        joint->child = QString::fromStdString(j.child_link_name);
        const auto &p = j.parent_to_joint_origin_transform;
        joint->origin.xyz = {p.position.x, p.position.y, p.position.z};
        p.rotation.getRPY(joint->origin.rpy[0], joint->origin.rpy[1], joint->origin.rpy[2]);
        joint->axis = {j.axis.x, j.axis.y, j.axis.z};
        // Only these three types need an axis here; for the others it is stored as read, neither
        // checked nor normalised.
        const bool moves = j.type == urdf::Joint::REVOLUTE || j.type == urdf::Joint::CONTINUOUS || j.type == urdf::Joint::PRISMATIC;
        if (moves) {
            // The negated comparison also catches a NaN length; allFinite catches an infinite
            // axis, whose length would pass. An axis of (0, 0, 2) is accepted and becomes (0, 0,
            // 1).
            if (!(joint->axis.norm() > 1e-9) || !joint->axis.allFinite()) {
                error = fail(file_, QStringLiteral("joint \"%1\": its axis has no direction").arg(joint->name));
                return false;
            }
            joint->axis.normalize();
        }
        if (j.mimic) {
            joint->mimic = UrdfMimic{QString::fromStdString(j.mimic->joint_name), j.mimic->multiplier, j.mimic->offset};
        }
        // parent link -> joint origin -> what the joint moves -> child link
        auto *origin = new Object3D(&parent_object);
        // Three nested objects keep the fixed offset apart from the movement: this one holds the
        // joint's origin, `motion` is handed to the joint, and the child link hangs below both.
        origin->setObjectName(joint->name);
        place(*origin, p);
        auto *motion = new Object3D(origin);
        joint->bind(&model_, motion);
        auto *child_object = new Object3D(motion);
        // The map takes the joint over and `joint` is empty from here on, so the messages below
        // take the names from `j`.
        model_.joint_dict.emplace(joint->name, std::move(joint));
        const auto link = urdf_.getLink(j.child_link_name);
        if (!link) {
            error = fail(file_, QStringLiteral("joint \"%1\": child link \"%2\" does not exist").arg(QString::fromStdString(j.name), QString::fromStdString(j.child_link_name)));
            return false;
        }
        return build_link(link, *child_object);
    }

    bool add_visual(const QString &link_name, const urdf::Visual &visual, Object3D &link_object)
    {
        // A visual without geometry is skipped, not treated as a fault.
        if (!visual.geometry)
            return true;
        Material material = Material::coloured(DEFAULT_COLOUR, VISUAL_SPECULAR);
        if (visual.material) {
            const auto &c = visual.material->color;
            // Alpha is passed on its own and is not part of the QColor.
            material = Material::coloured(QColor::fromRgbF(c.r, c.g, c.b), VISUAL_SPECULAR, c.a);
        }
        // The holder carries the visual's origin, and the mesh below it carries any scale.
        auto *holder = new Object3D(&link_object);
        place(*holder, visual.origin);
        const auto &g = *visual.geometry;
        switch (g.type) {
        case urdf::Geometry::BOX: {
            const auto &b = static_cast<const urdf::Box &>(g);
            new Mesh(box_mesh(float(b.dim.x), float(b.dim.y), float(b.dim.z)), material, holder);
            return true;
        }
        case urdf::Geometry::CYLINDER: {
            const auto &c = static_cast<const urdf::Cylinder &>(g);
            new Mesh(cylinder_mesh(float(c.radius), float(c.length)), material, holder);
            return true;
        }
        case urdf::Geometry::SPHERE: {
            const auto &s = static_cast<const urdf::Sphere &>(g);
            new Mesh(sphere_mesh(float(s.radius)), material, holder);
            return true;
        }
        case urdf::Geometry::MESH: {
            const auto &m = static_cast<const urdf::Mesh &>(g);
            auto *geometry = mesh_geometry(link_name, QString::fromStdString(m.filename));
            if (!geometry)
                return false;
            auto *mesh = new Mesh(geometry, material, holder);
            // The scale is set on this mesh and not worked into the vertices, so visuals with
            // different scales can share one geometry.
            mesh->set_scale(m.scale.x, m.scale.y, m.scale.z);
            return true;
        }
        }
        // Each known shape returns inside the switch, so only an unknown type gets this far.
        error = fail(file_, QStringLiteral("link \"%1\": a visual of unknown geometry").arg(link_name));
        return false;
    }

    // One geometry per mesh file, shared by every visual of the model that names it.
    MeshGeometry *mesh_geometry(const QString &link_name, const QString &address)
    {
        QString why;
        // Relative mesh addresses count from the folder of the URDF file. The result is cleaned,
        // so "a/../b.stl" and "b.stl" lead to the same entry in `geometries_`.
        const auto path = loader_.resolve(address, QFileInfo(file_).absolutePath(), why);
        if (path.isEmpty()) {
            error = fail(file_, QStringLiteral("link \"%1\": mesh \"%2\" %3").arg(link_name, address, why));
            return nullptr;
        }
        // Stands before the suffix check and the read, as a path is stored only after passing
        // both.
        if (const auto it = geometries_.find(path); it != geometries_.end())
            return it->second;
        if (!path.endsWith(QLatin1String(".stl"), Qt::CaseInsensitive)) {
            error = fail(file_, QStringLiteral("link \"%1\": mesh \"%2\" is not an STL file").arg(link_name, address));
            return nullptr;
        }
        auto read = read_stl(path);
        if (!read.mesh) {
            error = fail(file_, QStringLiteral("link \"%1\": %2").arg(link_name, read.error));
            return nullptr;
        }
        auto *geometry = new MeshGeometry(*read.mesh);
        // Several meshes may use the geometry, so it belongs to the model and not to any one of
        // them. The map only borrows the pointers.
        geometry->setParent(&model_);
        geometries_[path] = geometry;
        return geometry;
    }

    const UrdfLoader &loader_;
    QString file_;
    const urdf::ModelInterface &urdf_;
    UrdfModel &model_;
    std::map<QString, MeshGeometry *> geometries_;
};

} // namespace

// Cleaning drops a trailing slash and inner "..", so "assets/urdfs/" is kept as "assets/urdfs" and
// shown that way in errors.
UrdfLoader::UrdfLoader(QString package_folder) : packages_(QDir::cleanPath(std::move(package_folder))) {}

// Needs a running QCoreApplication, from which Qt takes the program's folder.
QString UrdfLoader::default_package_folder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/visualisation/assets/urdfs");
}

// Returns a cleaned path, or an empty one with the reason in `error`. It checks that a package
// folder exists but not the file itself; that is left to whoever opens it.
QString UrdfLoader::resolve(const QString &address, const QString &relative_to, QString &error) const
{
    if (address.startsWith(QLatin1String(PACKAGE_SCHEME))) {
        const auto rest = address.mid(int(qstrlen(PACKAGE_SCHEME)));
        const auto slash = rest.indexOf(QLatin1Char('/'));
        const auto package = rest.left(slash);
        // With "." or ".." the package folder would be the packages folder itself or its parent,
        // and the containment check below would then allow too much.
        if (package.isEmpty() || package == QLatin1String(".") || package == QLatin1String("..")) {
            error = QStringLiteral("names no package");
            return {};
        }
        const auto folder = QDir::cleanPath(packages_ + QLatin1Char('/') + package);
        if (!QFileInfo(folder).isDir()) {
            error = QStringLiteral("names an unknown package \"%1\" (not in %2)").arg(package, packages_);
            return {};
        }
        const auto path = QDir::cleanPath(folder + QLatin1Char('/') + (slash < 0 ? QString() : rest.mid(slash + 1)));
        // A package address names a file inside its package and nothing else on the machine.
        if (!path.startsWith(folder + QLatin1Char('/'))) {
            error = QStringLiteral("leaves its package folder");
            return {};
        }
        return path;
    }
    auto path = address;
    if (path.startsWith(QLatin1String(FILE_SCHEME)))
        path = path.mid(int(qstrlen(FILE_SCHEME)));
    if (path.isEmpty()) {
        error = QStringLiteral("is empty");
        return {};
    }
    // "../meshes/a.stl" seen from "/robots/arm/urdf" becomes "/robots/arm/meshes/a.stl".
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : relative_to + QLatin1Char('/') + path);
}

// A relative `file` counts from the packages folder. An empty `base_link` means the robot's own
// root; any other name builds only the branch from that link down.
UrdfLoadResult UrdfLoader::load(const QString &file, int color_id, const QString &base_link) const
{
    QString why;
    const auto path = resolve(file, packages_, why);
    if (path.isEmpty())
        return {nullptr, fail(file, why)};
    QFile f(path);
    if (!f.exists())
        return {nullptr, fail(path, QStringLiteral("does not exist"))};
    if (!f.open(QIODevice::ReadOnly))
        return {nullptr, fail(path, QStringLiteral("cannot be opened: %1").arg(f.errorString()))};
    if (f.size() > URDF_MAX_FILE_BYTES)
        return {nullptr, fail(path, QStringLiteral("is too large (%1 bytes)").arg(f.size()))};
    // Counted while read as well: a special file reports a size of 0.
    const std::optional<QByteArray> read = read_at_most(f, URDF_MAX_FILE_BYTES);
    if (!read)
        return {nullptr, fail(path, QStringLiteral("is too large (more than %1 bytes)").arg(URDF_MAX_FILE_BYTES))};
    // A failed read may still leave some bytes, which would otherwise be reported as broken XML.
    if (f.error() != QFileDevice::NoError)
        return {nullptr, fail(path, QStringLiteral("cannot be read: %1").arg(f.errorString()))};
    const QByteArray &xml = *read;
    if (auto problem = check_outline(xml, path); !problem.isEmpty())
        return {nullptr, problem};

    urdf::ModelInterfaceSharedPtr parsed;
    {
        // Lives only in this block, so the previous handler is back before the model is built. The
        // messages have to be used before the block ends.
        UrdfdomErrors errors;
        parsed = urdf::parseURDF(xml.toStdString());
        if (!parsed) {
            return {nullptr, fail(path, errors.errors.isEmpty() ? QStringLiteral("urdfdom could not read it")
                                                                : errors.errors.join(QStringLiteral("; ")))};
        }
    }
    auto root = base_link.isEmpty() ? parsed->getRoot() : parsed->getLink(base_link.toStdString());
    if (!root)
        return {nullptr, fail(path, QStringLiteral("base link \"%1\" does not exist").arg(base_link))};

    auto model = std::make_unique<UrdfModel>();
    model->setObjectName(QString::fromStdString(parsed->getName()));
    // Declared after the model it refers to, so it is destroyed first.
    Builder builder(*this, path, *parsed, *model);
    auto *base = new Object3D(model.get());
    // The || keeps the mimic check from running on a tree that failed to build, so the first error
    // stands.
    if (!builder.build_link(root, *base) || !builder.check_mimics())
        return {nullptr, builder.error};
    // Comes after check_mimics, when every mimicked joint is known to be in the model.
    model->link_mimic_joints();
    model->set_color_id(color_id);
    return {std::move(model), {}};
}

} // namespace scene3d
