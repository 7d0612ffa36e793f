/*
 * Supplies element access, whole-vector arithmetic, comparison and printing to a vector class
 * through the curiously recurring template pattern: Derived passes itself as a template argument,
 * and self() casts this base to Derived to reach its size() and data(). Every operation works on
 * the contiguous buffer that data() points to, so one implementation serves both fixed-size and
 * run-time sized vectors. Operations between two vectors throw InvalidArgument when the sizes
 * differ. The binary operators take the left operand by value and return the modified copy.
 */
#pragma once

#include <dravik/Error.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <type_traits>

namespace dravik::detail {

/// Operations shared by the fixed-size `Vector<T,N>` and the run-time sized `VectorX<T>`.
/// `Derived` provides size(), data() and a constructor that makes a vector of a given size.
template <typename Derived, typename T>
class VectorOps {
public:
    using value_type = T;

    // Iteration runs over the raw buffer, so the range-for loops below visit data()[0] to
    // data()[size()-1] in order.
    T* begin() { return self().data(); }
    T* end() { return self().data() + self().size(); }
    const T* begin() const { return self().data(); }
    const T* end() const { return self().data() + self().size(); }

    // Unchecked: an index at or beyond size() is not caught here; at() is the checked form.
    T& operator[](size_t i) { return self().data()[i]; }
    const T& operator[](size_t i) const { return self().data()[i]; }

    /// Bounds-checked access; throws InvalidArgument.
    T& at(size_t i)
    {
        checkIndex(i);
        return self().data()[i];
    }
    const T& at(size_t i) const
    {
        checkIndex(i);
        return self().data()[i];
    }

    /// Product of the components (1 for an empty vector).
    T prod() const
    {
        // Starts from 1 so that an empty vector yields 1; {4, 3, 2} gives 24.
        T r = T(1);
        for (const T& v : *this) {
            r *= v;
        }
        return r;
    }
    T sum() const
    {
        // Starts from 0, so an empty vector sums to 0.
        T r = T(0);
        for (const T& v : *this) {
            r += v;
        }
        return r;
    }
    /// Fills every component with `value`.
    void fill(const T& value)
    {
        for (T& v : *this) {
            v = value;
        }
    }

    /// Components separated by ", ", without brackets: "4, 3, 2".
    std::string toString() const
    {
        std::ostringstream out;
        bool first = true;
        for (const T& v : *this) {
            if (!first) {
                out << ", ";
            }
            first = false;
            // One-byte integers would print as characters through <<, so they go through int: a
            // component of 65 prints "65", not a letter.
            if constexpr (sizeof(T) == 1 && std::is_integral_v<T>) {
                out << static_cast<int>(v);
            } else {
                out << v;
            }
        }
        return out.str();
    }

    // apply checks the sizes before touching any component, so a call that throws leaves this
    // vector unchanged.
    Derived& operator+=(const Derived& o)
    {
        return apply(o, [](T& a, const T& b) { a += b; });
    }
    Derived& operator-=(const Derived& o)
    {
        return apply(o, [](T& a, const T& b) { a -= b; });
    }
    Derived& operator*=(const Derived& o)
    {
        return apply(o, [](T& a, const T& b) { a *= b; });
    }
    Derived& operator/=(const Derived& o)
    {
        return apply(o, [](T& a, const T& b) { a /= b; });
    }
    // The lambda is compiled only when this operator is used, so floating-point vectors compile as
    // long as they never call %=.
    Derived& operator%=(const Derived& o)
    {
        return apply(o, [](T& a, const T& b) { a %= b; });
    }
    // Scalar forms apply s to every component and have no size to check.
    Derived& operator+=(const T& s)
    {
        return applyScalar([&s](T& a) { a += s; });
    }
    Derived& operator-=(const T& s)
    {
        return applyScalar([&s](T& a) { a -= s; });
    }
    Derived& operator*=(const T& s)
    {
        return applyScalar([&s](T& a) { a *= s; });
    }
    Derived& operator/=(const T& s)
    {
        return applyScalar([&s](T& a) { a /= s; });
    }

    // a arrives by value, so the operator changes that copy and returns it: {1, 2} + {3, 4} gives
    // {4, 6} and leaves both operands as they were.
    friend Derived operator+(Derived a, const Derived& b) { return a += b; }
    friend Derived operator-(Derived a, const Derived& b) { return a -= b; }
    friend Derived operator*(Derived a, const Derived& b) { return a *= b; }
    friend Derived operator/(Derived a, const Derived& b) { return a /= b; }
    friend Derived operator%(Derived a, const Derived& b) { return a %= b; }
    friend Derived operator+(Derived a, const T& s) { return a += s; }
    friend Derived operator-(Derived a, const T& s) { return a -= s; }
    friend Derived operator*(Derived a, const T& s) { return a *= s; }
    friend Derived operator/(Derived a, const T& s) { return a /= s; }

    // Vectors of different sizes compare unequal rather than throwing; components are compared
    // with == alone, so a NaN component makes two vectors unequal.
    friend bool operator==(const Derived& a, const Derived& b)
    {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i])) {
                return false;
            }
        }
        return true;
    }
    friend bool operator!=(const Derived& a, const Derived& b) { return !(a == b); }

private:
    // The static cast holds because Derived inherits from VectorOps<Derived, T>.
    Derived& self() { return static_cast<Derived&>(*this); }
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    void checkIndex(size_t i) const
    {
        if (i >= self().size()) {
            throw InvalidArgument("Vector index " + std::to_string(i) + " out of range for a vector of size "
                                  + std::to_string(self().size()));
        }
    }
    // Checks the sizes once, then calls f on each pair of components in index order and returns
    // the derived vector so that compound assignments can chain.
    template <typename F>
    Derived& apply(const Derived& o, F f)
    {
        if (o.size() != self().size()) {
            throw InvalidArgument("Vector sizes differ: " + std::to_string(self().size()) + " and "
                                  + std::to_string(o.size()));
        }
        for (size_t i = 0; i < self().size(); ++i) {
            f(self().data()[i], o.data()[i]);
        }
        return self();
    }
    template <typename F>
    Derived& applyScalar(F f)
    {
        for (T& v : *this) {
            f(v);
        }
        return self();
    }
};

} // namespace dravik::detail
