/*
 * Keeps the process-wide table from pick id to handler. An id goes from free to reserved in
 * get_available_id(), to registered in register_handler() and back to free in unregister().
 */
#include "visualisation/picking/object_library.h"

#include <stdexcept>
#include <string>

namespace {
ObjectLibrary *g_instance = nullptr;
}

ObjectLibrary *ObjectLibrary::instance()
{
    return g_instance;
}

ObjectLibrary::ObjectLibrary(QObject *parent) : QObject(parent)
{
    // A constructor that throws runs no destructor, so a refused second library leaves the pointer
    // to the first untouched.
    if (g_instance)
        throw std::logic_error("object_library ObjectLibrary(): The ObjectLibrary has already been initialised!");
    g_instance = this;
}

ObjectLibrary::~ObjectLibrary()
{
    if (g_instance == this)
        g_instance = nullptr;
}

int ObjectLibrary::get_available_id()
{
    for (int id = picking::NO_PICK_ID + 1; id <= picking::MAX_PICK_ID; ++id) {
        if (!handlers_.count(id) && !reserved_.count(id)) {
            reserved_.insert(id);
            return id;
        }
    }
    throw std::runtime_error("get_available_id(): every pick id is in use");
}

void ObjectLibrary::register_handler(int id, picking::PickHandler *handler)
{
    if (id <= picking::NO_PICK_ID || id > picking::MAX_PICK_ID)
        throw std::invalid_argument("register(): pick id " + std::to_string(id) + " is out of range");
    if (!handler)
        throw std::invalid_argument("register(): no handler for pick id " + std::to_string(id));
    if (handlers_.count(id))
        throw std::invalid_argument("register(): pick id " + std::to_string(id) + " is registered already");
    // Reached only after every check has passed, so a refused call keeps the reservation.
    reserved_.erase(id);
    handlers_[id] = handler;
}

void ObjectLibrary::unregister(int id)
{
    reserved_.erase(id);
    // Emitted after the erase, so a slot that looks the id up already gets null; a merely reserved
    // id goes silently.
    if (handlers_.erase(id))
        emit unregistered(id);
}

picking::PickHandler *ObjectLibrary::handler(int id) const
{
    const auto it = handlers_.find(id);
    return it == handlers_.end() ? nullptr : it->second;
}
