// Type objects: one per type, built once, named in the type tree and known to their base.

#include <support/Model.h>

namespace Dot1x::Test {
namespace {

std::size_t timesAmongDerived(Qen::QenType const* base, Qen::QenType const* type) {
  return std::ranges::count(base->derivedTypeQ(), type, &Qen::Ptr<Qen::QenType>::get);
}

TEST(TypeObject, IsOneObjectWithItsShortNameAndItsQualifiedNameInTheTree) {
  Qen::QenType* const type = HwStatus::_fwkType();
  EXPECT_EQ(HwStatus::_fwkType(), type);
  EXPECT_EQ(hwStatusFactory("hw")->fwkType(), type);
  EXPECT_EQ(type->name(), "HwStatus");
  EXPECT_EQ(type->qualifiedName(), "Dot1x::HwStatus");
  EXPECT_EQ(Qen::QenType::typeNode("Dot1x::HwStatus"), type);
  EXPECT_EQ(type->base(), Qen::Entity::_fwkType());
  EXPECT_TRUE(type->isEntity());
  EXPECT_TRUE(type->hasGenericIfSupport());
  EXPECT_EQ(type->size(), sizeof(HwStatus));
  EXPECT_THAT(type->constructorArgNameQ(), testing::ElementsAre("name"));
  EXPECT_THAT(type->constructorArgTypeQ(), testing::ElementsAre("Qen::Name"));
}

// Entity types, frame layouts and packet holders are known to their base, exactly once; value
// types and enumerations have no base.
TEST(TypeObject, EachWithABaseIsEnqueuedOnceAmongItsDerivedTypes) {
  Qen::QenType const* const entity = Qen::Entity::_fwkType();
  Qen::QenType const* const layout = Qen::NrcPtrInterface::_fwkType();
  Qen::QenType const* const counted = Qen::PtrInterface::_fwkType();
  struct Case {
    Qen::QenType const* type;
    Qen::QenType const* base;
  };
  for (Case const& given : {Case{HwStatus::_fwkType(), entity},
                            {Dot1xStats::_fwkType(), entity},
                            {Config::_fwkType(), entity},
                            {Eap::_fwkType(), layout},
                            {EapolWrapper::_fwkType(), counted}}) {
    SCOPED_TRACE(given.type->name().view());
    EXPECT_EQ(given.type->base(), given.base);
    EXPECT_EQ(timesAmongDerived(given.base, given.type), 1U);
  }
  EXPECT_EQ(entity->derivedTypeQ().size(), 16U);
  for (auto const& derived : entity->derivedTypeQ()) EXPECT_TRUE(derived->isEntity());

  for (Qen::QenType const* const unrelated : {EapKey::_fwkType(), _fwkType_HostMode()}) {
    SCOPED_TRACE(unrelated->name().view());
    EXPECT_EQ(unrelated->base(), nullptr);
    for (Qen::QenType const* const base : {entity, layout, counted}) {
      EXPECT_EQ(timesAmongDerived(base, unrelated), 0U);
    }
  }
}

}  // namespace
}  // namespace Dot1x::Test
