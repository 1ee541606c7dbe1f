#pragma once
// Reads the master configuration workbook: products and the board positions of each, the
// electrical and mechanical versions, each subassembly's drivetrain, the classes of variation
// and, from "All Packets", every class's subclasses, modifiers and parameter values.
//
// Every sheet's first row is its header. A missing sheet or column, or a cell of the wrong kind,
// fails the whole parse: the console says "Failed to generate configuration object. <error>"
// and there is no parser.
#include "configurationgenerator/classobject.h"
#include "configurationgenerator/commandlineoutput.h"
#include "configurationgenerator/packet.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace configurationgenerator {

// A board position of a product: the position's id string (the output file's name) and the
// subassembly there ("disabled", in any case, for none).
struct Position {
    QString id;
    QString subassembly;
};

struct ProductAssembly {
    QString product;
    std::vector<Position> positions; // in column order, empty cells dropped
};

class ParseMasterConfigFile {
public:
    // Parses the workbook at `path`; nothing (and the console line) when it cannot be used.
    static std::unique_ptr<ParseMasterConfigFile> get_config_parser(const QString &path, CommandLineOutput &console);

    const std::vector<ProductAssembly> &product_assemblies() const { return product_assemblies_; }
    const ProductAssembly *product_assembly(const QString &product) const;
    QStringList products_list() const;
    const QStringList &electrical_versions() const { return electrical_versions_; }
    const QStringList &mechanical_versions() const { return mechanical_versions_; }
    // Subassembly -> drivetrain.
    const std::map<QString, QString> &drivetrains() const { return drivetrains_; }
    const QStringList &class_names() const { return class_names_; }
    // The classes that have a block in "All Packets".
    const ClassMap &classes() const { return classes_; }
    // Every packet of "All Packets" in the order first seen, without values.
    const PacketMap &packets() const { return packets_; }

private:
    void parse(const QString &path, CommandLineOutput &console);

    std::vector<ProductAssembly> product_assemblies_;
    QStringList electrical_versions_;
    QStringList mechanical_versions_;
    std::map<QString, QString> drivetrains_;
    QStringList class_names_;
    ClassMap classes_;
    PacketMap packets_;
};

} // namespace configurationgenerator
