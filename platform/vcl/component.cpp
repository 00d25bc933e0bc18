/*
 * Keeps a tree of owned components and the class tables that let them be created and wired by
 * name. Each TClassInfo links to its parent, and lookups climb that chain from the most derived
 * class. A separate registry maps class names to these tables and has to be filled by
 * RegisterClass before FindClass can find anything.
 */
#include "platform/vcl/component.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace vcl {

// Only remembers the owner; ownership itself passes through InsertComponent.
TComponent::TComponent(TComponent* Owner) : m_owner(Owner) {}

TComponent::~TComponent() { DestroyComponents(); }

// Last in, first out, so a component may still use those inserted before it while it is destroyed.
// A second call finds the list empty and does nothing.
void TComponent::DestroyComponents() {
  while (!m_components.empty()) m_components.pop_back();
}

void TComponent::Loaded() {}

void TComponent::SetParentComponent(TComponent*) {}

const TClassInfo& TComponent::ClassInfo() const { return StaticClassInfo(); }

const TClassInfo& TComponent::StaticClassInfo() {
  // Left and Top place a non-visual component on the designer's surface
  // only; they are read and have no effect.
  static const TClassInfo info =
      TClassBuilder<TComponent>("TComponent", nullptr)
          .Property("Left", [](TComponent&, const TValue& v) { v.AsInteger(); })
          .Property("Top", [](TComponent&, const TValue& v) { v.AsInteger(); })
          .Build();
  return info;
}

// Names are not checked for duplicates; FindComponent returns the one inserted first.
void TComponent::InsertComponent(std::unique_ptr<TComponent> component) {
  if (!component) throw std::invalid_argument("InsertComponent: no component");
  m_components.push_back(std::move(component));
}

// Searches direct components only, not the ones they own in turn.
TComponent* TComponent::FindComponent(std::string_view name) const {
  for (const auto& component : m_components) {
    if (component->Name() == name) return component.get();
  }
  return nullptr;
}

TClassInfo::TClassInfo(std::string name, const TClassInfo* parent)
    : m_name(std::move(name)), m_parent(parent) {}

// Compares addresses, not names, so a class must have exactly one TClassInfo. A class counts as
// inheriting from itself.
bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  for (const TClassInfo* c = this; c; c = c->m_parent) {
    if (c == &other) return true;
  }
  return false;
}

// The nearest class wins, so a derived property hides a parent's of the same name. "Left", when no
// class below declares it, is found at TComponent.
const TPropertyInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->m_parent) {
    for (const auto& p : c->m_properties) {
      if (p.Name == name) return &p;
    }
  }
  return nullptr;
}

const TMethodInfo* TClassInfo::FindMethod(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->m_parent) {
    for (const auto& m : c->m_methods) {
      if (m.Name == name) return &m;
    }
  }
  return nullptr;
}

const TFieldInfo* TClassInfo::FindField(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->m_parent) {
    for (const auto& f : c->m_fields) {
      if (f.Name == name) return &f;
    }
  }
  return nullptr;
}

// A class without a factory throws here instead of returning null. The caller owns the result.
std::unique_ptr<TComponent> TClassInfo::Create(TComponent* owner) const {
  if (!m_factory) throw std::logic_error("class " + m_name + " cannot be created by name");
  return m_factory(owner);
}

namespace {

struct ClassRegistry {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, const TClassInfo*, std::less<>> classes;
};

ClassRegistry& classRegistry() {
  // Created on first use, so registering during static initialization in another source file works
  // too.
  static ClassRegistry registry;
  return registry;
}

}  // namespace

void RegisterClass(const TClassInfo& info) {
  auto& registry = classRegistry();
  std::lock_guard lock(registry.mutex);
  // Stores the address, so info must outlive all lookups; registering a name again replaces the
  // earlier entry.
  registry.classes[info.Name()] = &info;
}

const TClassInfo* FindClass(std::string_view name) {
  auto& registry = classRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.classes.find(name);
  return it == registry.classes.end() ? nullptr : it->second;
}

}  // namespace vcl
