/*
 * Keeps published properties in the order of their Publish calls and finds them by exact,
 * case-sensitive name to read or write them as text.
 */
#include "platform/TComponent.h"

#include "platform/Exception.h"

namespace platform {

TComponent::TComponent(TComponent* owner, bool designing) : owner_(owner), designing_(designing) {}

TComponent::~TComponent() = default;

void TComponent::Publish(TPublishedProperty property) {
    properties_.push_back(std::move(property));
}

std::string TComponent::GetPropertyText(const std::string& name) const {
    for (const auto& property : properties_)
        if (property.Name == name)
            return property.Get();
    throw Exception("Property " + name + " does not exist");
}

void TComponent::SetPropertyText(const std::string& name, const std::string& value) {
    for (const auto& property : properties_)
        if (property.Name == name) {
            // What Set raises for a bad text passes on to the caller. The first entry of that name
            // is the one used.
            property.Set(value);
            return;
        }
    throw Exception("Property " + name + " does not exist");
}

} // namespace platform
