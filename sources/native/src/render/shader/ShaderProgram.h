// korva::render::ShaderProgram: owns one GL program object built from a vertex and a fragment
// stage, with attribute and uniform setters that act only while the program is the current one.
//
// Every setter compares the program with GL's current program (queried each time); when they
// differ it logs and does nothing. A name the program does not declare (GL location -1) is
// silently ignored. A program whose creation failed (name 0) accepts every call and does nothing.
//
// Threading: build, use and destroy the program on the thread whose current context built it;
// the object is not synchronised and not copyable.
#pragma once

#include <cstdint>
#include <string>

namespace korva::render {

class ShaderProgram {
public:
    /// Creates the program, compiles and attaches both stages (vertex first), links and
    /// validates. Failures are logged; the object exists either way (program() may be 0, or a
    /// program that failed to link).
    ShaderProgram(const char* vertexSource, const char* fragmentSource);
    /// Deletes the GL program.
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    /// Makes the program current.
    void use();
    /// Makes no program current.
    void unuse();

    /// With data: enables the attribute's array and points it at `data`, `components` (1 to 4)
    /// floats per vertex, tightly packed. Without data: disables the attribute's array.
    void setAttrib(const char* name, const float* data, int components);
    void setUniform1i(const char* name, int value);
    void setUniform1f(const char* name, float value);
    void setUniform2f(const char* name, float x, float y);
    void setUniform4f(const char* name, float x, float y, float z, float w);
    /// `value` holds 16 x count floats, column-major; ES 2.0 accepts only transpose false.
    void setUniformMatrix4fv(const char* name, const float* value, bool transpose, int count);

    /// The GL program name (0 when creation failed).
    uint32_t program() const { return program_; }
    /// True when the program linked.
    bool linked() const { return linked_; }
    /// Empty once the program linked; else the first failure in words, the driver's first line
    /// of it included ("the fragment stage does not compile: 0:3(12): error: ...").
    const std::string& fault() const { return fault_; }

    /// Forgets the GL program without deleting it (its context is gone or not current; the
    /// context frees it when destroyed).
    void abandon() { program_ = 0; }

private:
    bool isCurrent() const;

    uint32_t program_ = 0;
    bool linked_ = false;
    std::string fault_;
};

}  // namespace korva::render
