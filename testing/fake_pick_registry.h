#pragma once
// A picker's registry for tests of the 3D layer without a view: hands out ids, keeps handlers, and
// sends pointer events to the handler of an id as a picker would after a hit.
#include "visualisation/scene3d/pick_handler.h"

#include <map>
#include <set>

class FakePickRegistry : public scene3d::PickRegistry {
public:
    int get_available_id() override
    {
        int id = 1;
        while (handlers.count(id) || handed_out.count(id))
            ++id;
        handed_out.insert(id);
        return id;
    }
    void register_handler(int id, scene3d::PickHandler *handler) override
    {
        handed_out.erase(id);
        handlers[id] = handler;
    }
    void unregister(int id) override { handlers.erase(id); }

    scene3d::PickHandler *at(int id) const
    {
        const auto it = handlers.find(id);
        return it == handlers.end() ? nullptr : it->second;
    }

    std::map<int, scene3d::PickHandler *> handlers;
    std::set<int> handed_out;
};

// A ray straight down onto the point (x, y, z) of the scene, from above.
inline scene3d::PointerEvent pointer_above(float x, float y, float z = 0, Qt::MouseButton button = Qt::LeftButton)
{
    return {{QVector3D(x, y, z + 5), QVector3D(0, 0, -1)}, button, false};
}
