#pragma once

// Owns a process-wide instance made on first use; held in a function-local
// static, so that the instances go in the reverse order of their creation.
// At the end of the process the instance is destroyed only when its
// PrepareForExit() agrees: while a background task thread may still reach it,
// it is left alive instead (the process ends right after), since destroying it
// would pull it from under that thread.
template <typename T>
class C_SingletonHolder {
  public:
    explicit C_SingletonHolder(T* created) : instance(created) {}
    virtual ~C_SingletonHolder() {
        if (instance->PrepareForExit()) delete instance;
    }

    C_SingletonHolder(const C_SingletonHolder&) = delete;
    C_SingletonHolder& operator=(const C_SingletonHolder&) = delete;

    T* Get() const { return instance; }

  private:
    T* instance;
};
