// Order and equality of values, and the six comparison operators.
#pragma once

#include "Operator.h"

// Negative, zero or positive as a is less than, equal to or greater than b;
// "Unsupported type comparison" for pairs without an order.
int compareObjects(const PostscriptObject* a, const PostscriptObject* b);
// Equality of eq and ne: nulls, dictionaries and arrays by content, all
// other pairs by the order.
bool objectsEqual(const PostscriptObject* a, const PostscriptObject* b);

// Base of the comparison operators: pops b, then a.
class Comparer : public NameObject {
public:
    explicit Comparer(const char* text) : NameObject(text) { isOperator = true; }
    static int compare(const PostscriptObject* a, const PostscriptObject* b) { return compareObjects(a, b); }

protected:
    void compareAndPush(Interpreter& interpreter, bool (*accept)(int order));
};

#define PS_DECLARE_COMPARER(Class, text)                          \
    class Class : public Comparer {                               \
    public:                                                       \
        Class() : Comparer(text) {}                               \
        void execute(Interpreter& interpreter) override;          \
    }

PS_DECLARE_COMPARER(EqOperator, "eq");
PS_DECLARE_COMPARER(NeOperator, "ne");
PS_DECLARE_COMPARER(GeOperator, "ge");
PS_DECLARE_COMPARER(GtOperator, "gt");
PS_DECLARE_COMPARER(LeOperator, "le");
PS_DECLARE_COMPARER(LtOperator, "lt");
