#pragma once
// Loads URDF robot descriptions (parsed by urdfdom) into scene models. Box, cylinder, sphere and
// STL mesh visuals; mesh files named "package://<package>/<path>" are found under the loader's
// package folder and never outside it. Every fault gives an error naming the file and the element.
#include "urdf_model.h"

#include "visualisation/picking/pick_handler.h"

#include <QString>

#include <memory>

namespace scene3d {

struct UrdfLoadResult {
    std::unique_ptr<UrdfModel> model; // set when the file was loaded whole
    QString error;
};

class UrdfLoader {
public:
    // `package_folder`: the folder holding the packages (visualisation/assets/urdfs).
    explicit UrdfLoader(QString package_folder);

    // The station's own package folder beside the program.
    static QString default_package_folder();

    // `file`: a path relative to the package folder, an absolute path or a package:// address.
    // `color_id` (or picking::NO_PICK_ID): the pick id the whole model answers to when picked. `base_link`: the link at
    // the model's root; only it and the links under it are built.
    UrdfLoadResult load(const QString &file, int color_id = picking::NO_PICK_ID, const QString &base_link = QStringLiteral("base_link")) const;

    // The file a package:// address or a path names; empty with `error` set when it cannot be.
    QString resolve(const QString &address, const QString &relative_to, QString &error) const;

private:
    QString packages_;
};

} // namespace scene3d
