// The loops and exit. Executing a registered loop operator builds a record
// (a new instance of the same class holding the loop's state) that lives on
// the execution stack below the procedure it runs; executing the record
// again is the next iteration. exit finds the record by its name.
#pragma once

#include "Operator.h"

class ForOperator : public NameObject {
public:
    ForOperator();
    ~ForOperator() override;
    void execute(Interpreter& interpreter) override;
    void visitReferences(ReferenceVisitor& visit) const override;

private:
    void step(Interpreter& interpreter);

    PostscriptObject* control_ = nullptr;
    PostscriptObject* procedure_ = nullptr;
    PostscriptObject* limit_ = nullptr;
    PostscriptObject* increment_ = nullptr;
    PostscriptObject* initial_ = nullptr;
    bool upward_ = true;
};

class ForallOperator : public NameObject {
public:
    ForallOperator();
    ~ForallOperator() override;
    void execute(Interpreter& interpreter) override;
    void visitReferences(ReferenceVisitor& visit) const override;

private:
    void step(Interpreter& interpreter);

    PostscriptObject* procedure_ = nullptr;
    PostscriptObject* composite_ = nullptr;
    int32_t index_ = 0;
};

class LoopOperator : public NameObject {
public:
    LoopOperator();
    ~LoopOperator() override;
    void execute(Interpreter& interpreter) override;
    void visitReferences(ReferenceVisitor& visit) const override;

private:
    void step(Interpreter& interpreter);

    PostscriptObject* procedure_ = nullptr;
};

class RepeatOperator : public NameObject {
public:
    RepeatOperator();
    ~RepeatOperator() override;
    void execute(Interpreter& interpreter) override;
    void visitReferences(ReferenceVisitor& visit) const override;

private:
    void step(Interpreter& interpreter);

    PostscriptObject* procedure_ = nullptr;
    int32_t remaining_ = 0;
};

PS_DECLARE_OPERATOR(ExitOperator, "exit");

// Releases a procedure a record held: made literal again, position 0.
void releaseRecordProcedure(PostscriptObject* procedure);
