// stopped runs its operand in a stop context (a record on the execution
// stack); stop unwinds to the innermost one.
#pragma once

#include "Operator.h"

class StoppedOperator : public NameObject {
public:
    StoppedOperator();
    ~StoppedOperator() override;
    void execute(Interpreter& interpreter) override;
    void visitReferences(ReferenceVisitor& visit) const override { visit(operand_); }

private:
    PostscriptObject* operand_ = nullptr;
};

PS_DECLARE_OPERATOR(StopOperator, "stop");
