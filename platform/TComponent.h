// The component base: owner, name, design mode, and the published properties that a
// stored layout writes and reads back by name, as text, in their declared order.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

class TObject {
public:
    virtual ~TObject() = default;
};

struct TPublishedProperty {
    std::string Name;
    std::string Type; // e.g. "Cardinal", "Boolean", "TParity", "Char", "string"
    std::function<std::string()> Get;
    std::function<void(const std::string&)> Set; // raises Exception on a text it cannot take
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner, bool designing = false);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    bool Designing() const { return designing_; }

    const std::vector<TPublishedProperty>& PublishedProperties() const { return properties_; }
    // Raise Exception for an unknown name.
    std::string GetPropertyText(const std::string& name) const;
    void SetPropertyText(const std::string& name, const std::string& value);

protected:
    void Publish(TPublishedProperty property);

private:
    TComponent* owner_;
    std::string name_;
    bool designing_;
    std::vector<TPublishedProperty> properties_;
};

} // namespace platform
