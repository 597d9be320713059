// The cases of a run, in run order, as the harness holds them: a pointer per case into the
// program's constant table, so that a run holds no copy of an entry that it does not change.
// The entries it changes (an ignored case that the ignored-case mode runs) and the entries of a
// list built at run time (tests, fuzzing) are copies that the list owns, at addresses that stay
// put when the list moves. Copying a list is not allowed, since its pointers would still point
// into the original.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "harness/test_case.h"

namespace harness {

class CaseList {
 public:
  CaseList() = default;
  // Owns a copy of every case, in the given order.
  CaseList(std::vector<TestCase> cases) {  // NOLINT(google-explicit-constructor)
    for (TestCase& test : cases) add_copy(std::move(test));
  }
  CaseList(std::initializer_list<TestCase> cases) {
    for (const TestCase& test : cases) add_copy(test);
  }
  CaseList(CaseList&&) = default;
  CaseList& operator=(CaseList&&) = default;
  CaseList(const CaseList&) = delete;
  CaseList& operator=(const CaseList&) = delete;

  // A table entry, which must outlive the list.
  void add(const TestCase& entry) { order_.push_back(&entry); }
  void add_copy(TestCase test) {
    copies_.push_back(std::move(test));
    order_.push_back(&copies_.back());
  }
  void reserve(std::size_t count) { order_.reserve(count); }

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const TestCase& operator[](std::size_t index) const { return *order_[index]; }
  // The run order, which shuffling permutes.
  std::vector<const TestCase*>& order() { return order_; }

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TestCase;
    using difference_type = std::ptrdiff_t;
    using pointer = const TestCase*;
    using reference = const TestCase&;
    Iterator() = default;
    explicit Iterator(std::vector<const TestCase*>::const_iterator at) : at_(at) {}
    const TestCase& operator*() const { return **at_; }
    const TestCase* operator->() const { return *at_; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    std::vector<const TestCase*>::const_iterator at_;
  };
  Iterator begin() const { return Iterator(order_.begin()); }
  Iterator end() const { return Iterator(order_.end()); }

 private:
  std::vector<const TestCase*> order_;
  std::deque<TestCase> copies_;
};

}  // namespace harness
