// English texts for server error codes, for screens that are not localized.
const TEXTS: Record<string, string> = {
  email_in_use: 'That email is already registered. Try signing in instead.',
  handle_in_use: 'That handle is taken. Pick another.',
  workspace_handle_in_use: 'That workspace handle is taken.',
  invalid_credentials: 'Wrong email or password.',
  unauthenticated: 'Your session has expired. Sign in again.',
  unauthorized: "You don't have permission to do that.",
  guest_read_only: "Guests can read and chat, but can't change that.",
  disabled_in_sunforge_mode: 'That feature is not available on this server.',
  not_a_member: "You aren't a member of that workspace.",
  not_admin: 'Only workspace admins can do that.',
  no_workspace_selected: 'Pick a workspace first.',
  no_workspace: "You aren't in a workspace yet.",
  already_accepted: 'That invite has already been used.',
  invite_expired: 'That invite has expired. Ask a workspace admin for a new one.',
  invite_email_mismatch: 'Sign in with, or enter, the email address this invite was sent to.',
  not_found: 'Not found.',
  validation: 'Some fields are missing or invalid.',
  freeapi_base_url_required:
    'The FreeLLMAPI provider needs a base URL, for example http://localhost:8000/v1.',
  hermes_home_exists:
    'An agent with that handle already has a Hermes directory. Pick a different handle.',
  hermes_setup_failed:
    'Hermes setup failed. Check Docker is running + the hermes image is available.',
  openclaw_home_exists:
    'An agent with that handle already has an OpenClaw directory. Pick a different handle.',
  openclaw_setup_failed:
    'OpenClaw setup failed. Check Docker is running + the openclaw image is available.',
  unsupported_openclaw_provider:
    "OpenClaw doesn't support that inference provider. Pick Anthropic, OpenAI, OpenRouter, or FreeLLMAPI.",
};

export function errorText(error: unknown): string {
  if (error === null || error === undefined) return 'Something went wrong.';
  let message: string;
  if (error instanceof Error) message = error.message;
  else {
    try {
      message = String(error);
    } catch {
      message = '';
    }
  }
  if (Object.prototype.hasOwnProperty.call(TEXTS, message)) return TEXTS[message]!;
  const m = /^http_(\d*)/.exec(message);
  if (m) return 'Server error (' + m[1] + '). Try again.';
  return 'Something went wrong. Try again.';
}
