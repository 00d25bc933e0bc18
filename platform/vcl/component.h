#pragma once

// The component model: components owned by components, a loading state while
// a window description is read, and per-class metadata that says which
// properties a class publishes and which handlers a root publishes.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/vcl/value.h"

namespace vcl {

class TComponent;
class TClassInfo;

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* Owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return m_owner; }
  const std::string& Name() const { return m_name; }
  void SetName(std::string Name) { m_name = std::move(Name); }

  // True while the component's description is being read.
  bool Loading() const { return m_loading; }
  void SetLoading(bool loading) { m_loading = loading; }
  // Called on every component once the whole description has been read.
  virtual void Loaded();
  // The visual container a description nests the component in.
  virtual void SetParentComponent(TComponent* Parent);

  virtual const TClassInfo& ClassInfo() const;
  static const TClassInfo& StaticClassInfo();

  // Owned components, in creation order; destroyed with the owner in reverse.
  void InsertComponent(std::unique_ptr<TComponent> component);
  int ComponentCount() const { return static_cast<int>(m_components.size()); }
  TComponent* Components(int index) const { return m_components.at(index).get(); }
  TComponent* FindComponent(std::string_view name) const;

 protected:
  // Lets a derived destructor destroy owned components while its own state
  // is still alive.
  void DestroyComponents();

 private:
  TComponent* m_owner;
  std::string m_name;
  bool m_loading = false;
  std::vector<std::unique_ptr<TComponent>> m_components;
};

// Creates a T owned by owner and returns it.
template <class T, class... Args>
T& MakeOwned(TComponent& owner, Args&&... args) {
  auto component = std::make_unique<T>(&owner, std::forward<Args>(args)...);
  T& ref = *component;
  owner.InsertComponent(std::move(component));
  return ref;
}

// What a published property does with a stored value.
struct TPropertyInfo {
  std::string Name;
  std::function<void(TComponent&, const TValue&)> SetValue;
  // For events: the handler type, and how a bound handler is stored.
  const std::type_info* EventType = nullptr;
  std::function<void(TComponent&, const std::any&)> SetHandler;
};

// A field of the root that a description fills with the component of the
// same name; Set returns false when the component is of the wrong class.
struct TFieldInfo {
  std::string Name;
  std::function<bool(TComponent& root, TComponent& component)> Set;
};

// A handler a root publishes; Bind makes it callable on a given root.
struct TMethodInfo {
  std::string Name;
  std::function<std::any(TComponent&)> Bind;
};

class TClassInfo {
 public:
  using Factory = std::function<std::unique_ptr<TComponent>(TComponent* Owner)>;

  TClassInfo(std::string name, const TClassInfo* parent);

  const std::string& Name() const { return m_name; }
  const TClassInfo* Parent() const { return m_parent; }
  bool InheritsFrom(const TClassInfo& other) const;

  // Searches this class, then its ancestors.
  const TPropertyInfo* FindProperty(std::string_view name) const;
  const TMethodInfo* FindMethod(std::string_view name) const;
  const TFieldInfo* FindField(std::string_view name) const;

  std::unique_ptr<TComponent> Create(TComponent* owner) const;
  bool Creatable() const { return static_cast<bool>(m_factory); }

 private:
  template <class T>
  friend class TClassBuilder;

  std::string m_name;
  const TClassInfo* m_parent;
  Factory m_factory;
  std::vector<TPropertyInfo> m_properties;
  std::vector<TMethodInfo> m_methods;
  std::vector<TFieldInfo> m_fields;
};

// Declares a class's published properties, events and handlers once.
template <class T>
class TClassBuilder {
 public:
  TClassBuilder(std::string name, const TClassInfo* parent) : m_info(std::move(name), parent) {}

  TClassBuilder& Factory() {
    m_info.m_factory = [](TComponent* owner) { return std::make_unique<T>(owner); };
    return *this;
  }

  // A property whose value the class converts itself.
  TClassBuilder& Property(std::string name, std::function<void(T&, const TValue&)> set) {
    m_info.m_properties.push_back(
        {std::move(name),
         [set = std::move(set)](TComponent& c, const TValue& v) { set(static_cast<T&>(c), v); },
         nullptr,
         {}});
    return *this;
  }

  TClassBuilder& Property(std::string name, void (T::*set)(bool)) {
    return Property(std::move(name), [set](T& c, const TValue& v) { (c.*set)(v.AsBoolean()); });
  }
  TClassBuilder& Property(std::string name, void (T::*set)(std::int32_t)) {
    return Property(std::move(name), [set](T& c, const TValue& v) { (c.*set)(v.AsInt32()); });
  }
  TClassBuilder& Property(std::string name, void (T::*set)(const std::string&)) {
    return Property(std::move(name), [set](T& c, const TValue& v) { (c.*set)(v.AsString()); });
  }
  TClassBuilder& Property(std::string name, void (T::*set)(const std::u16string&)) {
    return Property(std::move(name), [set](T& c, const TValue& v) { (c.*set)(v.AsWideString()); });
  }

  // An event property stored in a std::function member.
  template <class Sig>
  TClassBuilder& Event(std::string name, std::function<Sig> T::*member) {
    TPropertyInfo info;
    info.Name = std::move(name);
    info.EventType = &typeid(std::function<Sig>);
    info.SetHandler = [member](TComponent& c, const std::any& handler) {
      static_cast<T&>(c).*member = std::any_cast<const std::function<Sig>&>(handler);
    };
    m_info.m_properties.push_back(std::move(info));
    return *this;
  }

  // A handler the class publishes for event bindings in its description.
  template <class R, class... A>
  TClassBuilder& Method(std::string name, R (T::*method)(A...)) {
    m_info.m_methods.push_back({std::move(name), [method](TComponent& root) -> std::any {
                                  T* self = &static_cast<T&>(root);
                                  return std::function<R(A...)>([self, method](A... args) -> R {
                                    return (self->*method)(std::forward<A>(args)...);
                                  });
                                }});
    return *this;
  }

  // A published field: the component named like it, once created.
  template <class C>
  TClassBuilder& Field(std::string name, C* T::*member) {
    m_info.m_fields.push_back({std::move(name), [member](TComponent& root, TComponent& c) {
                                 C* typed = dynamic_cast<C*>(&c);
                                 if (!typed) return false;
                                 static_cast<T&>(root).*member = typed;
                                 return true;
                               }});
    return *this;
  }

  TClassInfo Build() { return std::move(m_info); }

 private:
  TClassInfo m_info;
};

// The class registry: description class names to their metadata.
void RegisterClass(const TClassInfo& info);
const TClassInfo* FindClass(std::string_view name);

}  // namespace vcl
