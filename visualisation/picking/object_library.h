#pragma once
// The registry of pickable objects by id that every viewport's picker shares, so an object
// registered once is picked in any viewport. One per process.
#include "visualisation/picking/pick_handler.h"

#include <QObject>

#include <map>
#include <set>

class ObjectLibrary : public QObject {
    Q_OBJECT
public:
    // The one library, or null before it is made.
    static ObjectLibrary *instance();

    // Throws std::logic_error "object_library ObjectLibrary(): The ObjectLibrary has already been
    // initialised!" while one exists.
    explicit ObjectLibrary(QObject *parent = nullptr);
    ~ObjectLibrary() override;

    // The smallest id that is neither registered nor handed out since; it stays reserved for the
    // caller until it registers it or gives it back with unregister. Throws std::runtime_error when
    // every id is taken.
    int get_available_id();
    // `handler` (not owned) answers for `id` until unregister. Throws std::invalid_argument for
    // id 0, an id out of range, an id registered already or a null handler.
    void register_handler(int id, picking::PickHandler *handler);
    // Forgets the id (registered or only reserved); the pickers drop a grab or hover of it at once,
    // without calling the handler again. An unknown id is ignored.
    void unregister(int id);

    picking::PickHandler *handler(int id) const;
    bool contains(int id) const { return handlers_.count(id) != 0; }
    size_t size() const { return handlers_.size(); }

signals:
    void unregistered(int id);

private:
    std::map<int, picking::PickHandler *> handlers_;
    std::set<int> reserved_;
};
